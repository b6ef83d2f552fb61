/*
 * Coordinates the client's background work: fetching the inbox, conversations, news and the
 * signed-in user, handling pushes and the badge, saving media, logging out and rebuilding the
 * store. Delayed jobs wait on one background run loop thread, where most repeats replace the
 * pending call; screens are touched on the main queue and store lookups mostly run in background
 * blocks. Inbox operations report to finishedOperation, which ends the refresh or retries it.
 * installApplicationHandlers connects the network layer and other managers to this object. Logout
 * and rebuild both stop the chat client and drain requests before replacing the database.
 */
#include "Classes/Singletons/HXApplicationTaskManager.h"
#include "Classes/Singletons/HXUnsentMessageRescue.h"

#include "Classes/Emoji/HXEmojiManager.h"
#include "Classes/HXAppDelegate.h"
#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HXChat.h"
#include "Classes/Model/HXDirectMessage.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXLine.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Network/HXBadResponseHelper.h"
#include "Classes/Network/HXBaseOperation.h"
#include "Classes/Network/HXChatClient.h"
#include "Classes/Network/HXChatClientTaskRequests.h"
#include "Classes/Network/HXDeleteOldMessagesOperation.h"
#include "Classes/Network/HXOperationHandlers.h"
#include "Classes/Network/HXUpdateUserDirectMessagesOperation.h"
#include "Classes/Network/HXUpdateVidavAvssagesOperation.h"
#include "Classes/Network/HXDeleteInvalidGroupsOperation.h"
#include "Classes/Network/HXDirectMessageIndexOperation.h"
#include "Classes/Network/HXGroupsIndexOperation.h"
#include "Classes/Network/HXSendMessageOperation.h"
#include "Classes/Network/HXUpdateGroupOperation.h"
#include "Classes/Network/HXUpdateLocalAddressBookOperation.h"
#include "Classes/Network/HXUpdateRelationshipsOperation.h"
#include "Classes/Network/HXUpdateNewsOperation.h"
#include "Classes/Network/HXUpdateUserOperation.h"
#include "Classes/Singletons/HXAssetManager.h"
#include "Classes/Singletons/HXAutostartManager.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Singletons/HXContactUploadManager.h"
#include "Classes/Singletons/HXCuratedMediaSuggestionsManager.h"
#include "Classes/Singletons/HXGroupMembersManager.h"
#include "Classes/Singletons/HXBluetoothProximityManager.h"
#include "Classes/Singletons/HXInstallationManager.h"
#include "Classes/Singletons/HXServerConfigManager.h"
#include "Classes/Singletons/HXCache.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Singletons/HXTracker.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Classes/Views/HXAlertView.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIImage+HXGIF.h"
#include "Platform/Foundation/FileSystem.h"
#include "Platform/Net/HTTPTask.h"
#include "Platform/System/ALAssetsLibrary.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSObjectPerform.h"
#include "Platform/Foundation/NSThread.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Foundation/PercentEncoding.h"
#include "Platform/Foundation/PlatformClock.h"
#include "Platform/UIKit/UIApplication.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {

// Keys under which delayed calls are filed. A cancel finds a pending call only when it names the
// same owner and the same key as the scheduling did.
constexpr const char* kLazyStartupSelector = "lazyStartupDelayed";
constexpr const char* kUnreadSelector = "updateUnreadRightNow";
constexpr const char* kInboxSelector = "updateInboxRightNow";
constexpr const char* kInAppPushSelector = "handleInAppPushDictionaryDelayed";

// The slot lives on the heap and is not freed, so no static destructor takes the manager away from
// threads still running at process exit. It holds a shared_ptr because self() and the weak
// captures depend on shared ownership.
std::shared_ptr<HXApplicationTaskManager>& instanceSlot() {
    static auto* slot = new std::shared_ptr<HXApplicationTaskManager>();
    return *slot;
}
std::once_flag gOnce;

void onBackgroundThread(std::function<void()> fn) {
    performOnThread(HXBackgroundManager::backgroundRunLoopThread(), std::move(fn), false);
}

void onMainQueue(std::function<void()> fn) { DispatchQueue::main()->async(std::move(fn)); }

// Reads a payload value as text whether it was sent as a string or an integer: {"g": 42} and {"g":
// "42"} both give "42". A payload that is no object, a missing key, null, a fraction or a nested
// value gives nullopt.
std::optional<std::string> stringEntry(const nlohmann::json& dictionary, const char* key) {
    if (!dictionary.is_object() || !dictionary.contains(key)) return std::nullopt;
    const auto& value = dictionary[key];
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
    return std::nullopt;
}

bool isSignedIn() { return HXSettingsManager::sharedSettings().userIsLoggedIn(); }

UIApplicationState applicationState() { return UIApplicationLifecycle::shared().applicationState(); }

// Returns 0 when no group is stored or the newest has no time, so the first group to arrive counts
// as newer in the comparison that handleBackgroundFetchWithCompletionHandler makes.
double mostRecentGroupTime() {
    auto group = HXGroup::mostRecentlyUpdatedGroup();
    if (!group) return 0;
    auto updated = group->updatedAt();
    return updated ? updated->timeIntervalSinceReferenceDate() : 0;
}

// The conversation on screen when the store is emptied, and how far back its messages reached.
struct ShownConversation {
    bool isGroup = true;
    std::string id;
    std::optional<double> oldestSeconds;  // since 1970; none when nothing of it was stored
};

// Older pages fetched at most to bring the conversation on screen back after a store rebuild
// (20 messages each).
constexpr int kRefillPages = 25;

// The service's oldest message of a conversation that is stored now, by id and time.
template <class Message, class Id>
std::optional<std::pair<std::string, double>> oldestStored(const std::vector<std::shared_ptr<Message>>& messages, Id id) {
    std::optional<std::pair<std::string, double>> oldest;
    for (const auto& message : messages) {
        std::optional<std::string> messageId = id(*message);
        auto created = message->createdAt();
        // The result is used as before_id for the next page, so it must be a message the service
        // knows. Entries without an id or a time, and those still pending, are passed over.
        if (!messageId || !created || message->pendingValue()) continue;
        const double seconds = created->timeIntervalSince1970();
        if (!oldest || seconds < oldest->second) oldest = std::make_pair(*messageId, seconds);
    }
    return oldest;
}

std::optional<ShownConversation> conversationOnScreen() {
    auto& views = HXViewManager::sharedManager();
    auto id = views.referenceIdForLastChat();
    if (!id || id->empty() || (!views.lastChatWasGroup() && !views.lastChatWasUser())) return std::nullopt;
    ShownConversation shown;
    shown.isGroup = views.lastChatWasGroup();
    shown.id = *id;
    std::optional<double> oldest;
    // Counts each message that has a creation time, pending ones included, unlike oldestStored:
    // here only the reach in time matters, not an id to page from.
    auto consider = [&](const std::optional<Date>& created) {
        if (created && (!oldest || created->timeIntervalSince1970() < *oldest)) oldest = created->timeIntervalSince1970();
    };
    if (shown.isGroup) {
        if (auto group = HXGroup::groupWithId(shown.id)) {
            for (const auto& line : group->lines()) consider(line->createdAt());
        }
    } else if (auto user = HXUser::userWithId(shown.id)) {
        for (const auto& message : user->directMessages()) consider(message->createdAt());
    }
    shown.oldestSeconds = oldest;
    // Holds only copies of the id and the time, not store objects, so it stays usable after the
    // database has been destroyed.
    return shown;
}

// Pages of the conversation's messages, the newest first, then older ones while what is stored
// still starts after `reachSeconds` and each page brought something older. Answers merge on the
// data queue, where the next page is decided.
void refillGroupMessages(const std::string& groupId, double reachSeconds, int pagesLeft,
                         const std::optional<std::string>& before) {
    auto operation = std::make_shared<HXUpdateVidavAvssagesOperation>();
    operation->setGroupId(groupId);
    // The first request has no before_id and uses update mode 1; the requests for older pages use
    // mode 0.
    operation->setUpdateMode(before ? 0 : 1);
    operation->setCompletionBlock([groupId, reachSeconds, pagesLeft, before] {
        auto group = HXGroup::groupWithId(groupId);
        // A group missing from the store ends the chain. The count is tested after the request was
        // made, so a start value of 25 allows 25 requests, or up to 500 messages at 20 each.
        if (!group || pagesLeft <= 1) return;
        auto oldest = oldestStored(group->lines(), [](const HXLine& line) { return line.lineId(); });
        // With a reach of 1000, an oldest stored line at 1500 asks for another page and one at 900
        // ends the chain. An oldest line equal to the before_id just used means the page brought
        // nothing older; without that test the same request would repeat until the page count ran
        // out.
        if (!oldest || oldest->second <= reachSeconds || (before && oldest->first == *before)) return;
        refillGroupMessages(groupId, reachSeconds, pagesLeft - 1, oldest->first);
    });
    nlohmann::json parameters = nlohmann::json::object();
    if (before) parameters["before_id"] = *before;
    HXAPIClient::sharedV3Client().getPathParametersAndOperation(
        "groups/" + PercentEncoding::encodePathSegment(groupId) + "/messages", parameters, operation);
}

void refillDirectMessages(const std::string& userId, double reachSeconds, int pagesLeft,
                          const std::optional<std::string>& before) {
    auto operation = std::make_shared<HXUpdateUserDirectMessagesOperation>();
    operation->setUserId(userId);
    operation->setUpdateMode(before ? 0 : 1);
    operation->setCompletionBlock([userId, reachSeconds, pagesLeft, before] {
        // The same stopping rules as for groups: the partner must be stored, pages must be left,
        // and the last page must have reached further back without arriving at the wanted time.
        auto user = HXUser::userWithId(userId);
        if (!user || pagesLeft <= 1) return;
        auto oldest = oldestStored(user->directMessages(), [](const HXDirectMessage& message) { return message.directMessageId(); });
        if (!oldest || oldest->second <= reachSeconds || (before && oldest->first == *before)) return;
        refillDirectMessages(userId, reachSeconds, pagesLeft - 1, oldest->first);
    });
    // The path is the same for all partners, so the partner goes into the parameters, next to
    // before_id on later pages.
    nlohmann::json parameters = {{"other_user_id", userId}};
    if (before) parameters["before_id"] = *before;
    HXAPIClient::sharedV3Client().getPathParametersAndOperation("direct_messages", parameters, operation);
}

// After the store was emptied: the conversation that was on screen is opened again (the emptied
// store no longer holds it, so the bootstrap could not) and its messages come back from the
// service as far back as the old store held them, the user's own sent ones with the rest.
void bringBackConversation(const ShownConversation& shown) {
    auto& views = HXViewManager::sharedManager();
    // If bootstrap already put a chat in the centre it is left there; only the refill below
    // follows.
    if (!views.centerControllerIsAChatView()) {
        if (shown.isGroup) views.showGroupAndForceCenterFocus(shown.id, false);
        else views.showUserAndForceCenterFocus(shown.id, false);
    }
    // Nothing of the conversation had been stored, so there is no point in time to page back to.
    if (!shown.oldestSeconds) return;
    const std::string id = shown.id;
    const double reach = *shown.oldestSeconds;
    if (shown.isGroup) {
        // The group itself is fetched first: refillGroupMessages looks it up in the store when a
        // page has arrived and would stop after the first page if the emptied store did not hold
        // it.
        HXApplicationTaskManager::sharedManager().updateGroupAndCompletionBlock(
            id, [id, reach] { refillGroupMessages(id, reach, kRefillPages, std::nullopt); });
        return;
    }
    // As with a group, the partner has to be back in the store before the message pages are
    // chained, because refillDirectMessages ends when it cannot find the user.
    auto partner = std::make_shared<HXUpdateUserOperation>();
    partner->userId = id;
    partner->setCompletionBlock([id, reach] { refillDirectMessages(id, reach, kRefillPages, std::nullopt); });
    HXAPIClient::sharedClient().getPathParametersAndOperation(HXUpdateUserOperation::pathForUserId(id),
                                                              nlohmann::json::object(), partner);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The instance

HXApplicationTaskManager& HXApplicationTaskManager::sharedManager() {
    // Code reached from this block must not call sharedManager(): a nested call would wait for the
    // same once flag for ever. self() works here, because the shared_ptr exists before the first
    // member function runs.
    std::call_once(gOnce, [] {
        auto manager = std::make_shared<HXApplicationTaskManager>();
        instanceSlot() = manager;
        const void* owner = manager.get();
        auto& center = NSNotificationCenter::defaultCenter();
        // The observers hold weak references, so the notification centre does not keep the manager
        // alive and a late notification finds nothing to call.
        std::weak_ptr<HXApplicationTaskManager> weak = manager;
        center.addObserver(owner, kHXUnreadCountChanged, nullptr, [weak](const NSNotification&) {
            if (auto m = weak.lock()) m->updateUnread();
        });
        center.addObserver(owner, UIApplicationDidBecomeActiveNotification, nullptr, [weak](const NSNotification&) {
            if (auto m = weak.lock()) m->appBecameActive();
        });
        center.addObserver(owner, kHXBadResponsesLimitReached, nullptr, [weak](const NSNotification&) {
            // Only a session can be ended (see handleMaxBadResponses).
            if (!HXSettingsManager::sharedSettings().userIsLoggedIn()) return;
            if (auto m = weak.lock()) m->logout();
        });
        // An activation announced before the observer existed would be missed, so the first use
        // runs the same steps itself.
        manager->appBecameActive();
    });
    return *instanceSlot();
}

HXApplicationTaskManager::HXApplicationTaskManager() = default;

HXApplicationTaskManager::~HXApplicationTaskManager() = default;

// Throws std::bad_weak_ptr unless a shared_ptr already owns the object, so an instance has to come
// from make_shared and the constructor must not use this.
std::shared_ptr<HXApplicationTaskManager> HXApplicationTaskManager::self() { return shared_from_this(); }

// ---------------------------------------------------------------------------------------------
// The signed-in user

void HXApplicationTaskManager::updateUser() {
    if (!isSignedIn()) return;
    HXAPIClient::sharedClient().getPathParametersSuccessFailure(
        "users/me", nlohmann::json::object(),
        [](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json& response) {
            HXLog("Successful user update");
            auto& settings = HXSettingsManager::sharedSettings();
            auto user = settings.user();
            if (!response.is_object() || !response.contains("response") || !response["response"].is_object()) return;
            const auto& inner = response["response"];
            // The answer is applied only with the full nesting of response and user in place and a
            // user still present in the settings; otherwise the stored user is left as it was.
            if (!inner.contains("user") || !inner["user"].is_object() || !user) return;
            // Taken before updateWithDictionary overwrites them, since the comparison below needs
            // the former values.
            auto oldName = user->name();
            auto oldAvatar = user->avatarUrl();
            auto oldVerified = user->verifiedPhone();
            user->updateWithDictionary(inner["user"]);
            settings.saveSettings();
            // Every refresh of the signed-in user brings the emoji-pack catalogue up to date too.
            HXEmojiManager::sharedEmoji().getAvailablePowerupsWithBlockFailure(
                [](const nlohmann::json& powerups) { HXLog("got %d powerups", static_cast<int>(powerups.size())); }, nullptr);
            // Other fields are saved as well, but only a changed name, avatar or verified phone is
            // announced, which spares the observers a redraw on an ordinary refresh.
            if (oldName != user->name() || oldAvatar != user->avatarUrl() || oldVerified != user->verifiedPhone()) {
                NSNotificationCenter::defaultCenter().postNotificationName(kHXDeviceUserEvent);
            }
        },
        [](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError& error) {
            HXLog("failed loading user: %s", error.localizedDescription.c_str());
        });
}

// ---------------------------------------------------------------------------------------------
// The unread badge

void HXApplicationTaskManager::updateUnread() {
    auto me = self();
    // Moves to the background run loop thread first, because the cancel and the delayed call in
    // updateUnreadBackgroundThread have to use the same run loop.
    onBackgroundThread([me] { me->updateUnreadBackgroundThread(); });
}

void HXApplicationTaskManager::updateUnreadBackgroundThread() {
    auto me = self();
    // Each change restarts the wait, so a burst of unread changes leads to one count,
    // kUnreadBadgeDelay after the last of them.
    cancelPreviousPerformRequests(this, kUnreadSelector, nullptr);
    performAfterDelay(this, kUnreadSelector, kUnreadBadgeDelay, [me] { me->updateUnreadRightNow(); });
}

void HXApplicationTaskManager::updateUnreadRightNow() {
    auto me = self();
    HXBackgroundManager::sharedManager()->runBackgroundBlock([me] {
        // The count is read in the background block; only the finished number goes to the main
        // queue, where the application object is used.
        std::int64_t count = HXDataManager::sharedInstance().numberOfUnreadMessages();
        bool signedIn = isSignedIn();
        onMainQueue([me, count, signedIn] {
            auto app = UIApplication::sharedApplication();
            if (signedIn) {
                // Only a number that differs from the icon's goes to the icon and the server, so
                // repeated counts cause no requests.
                if (count != app->applicationIconBadgeNumber()) {
                    HXLog("setting badge number to %d", static_cast<int>(count));
                    app->setApplicationIconBadgeNumber(count);
                    me->updateBadgeCountOnServer(count);
                }
            } else {
                // A signed-out client clears its icon without telling the server.
                app->setApplicationIconBadgeNumber(0);
            }
            // Counted on both paths and only after the badge was dealt with, so a higher count
            // means that the icon is already up to date.
            me->unreadRuns_.fetch_add(1);
        });
    });
}

// ---------------------------------------------------------------------------------------------
// The inbox

bool HXApplicationTaskManager::hasFullRefreshedInbox() const {
    return hasFullRefreshedGroupsIndex_.load() && hasFullRefreshedDMIndex_.load();
}

void HXApplicationTaskManager::setLastInboxRefreshCompletionHandler(Block handler) {
    // There is one slot: a new handler replaces one that has not run yet, and nullptr clears it.
    std::lock_guard<std::mutex> guard(mutex_);
    lastInboxRefreshCompletionHandler_ = std::move(handler);
}

bool HXApplicationTaskManager::hasLastInboxRefreshCompletionHandler() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<bool>(lastInboxRefreshCompletionHandler_);
}

void HXApplicationTaskManager::updateInboxRightNow() { startInboxRefresh(std::nullopt); }

void HXApplicationTaskManager::catchUpInboxSince(double since) { startInboxRefresh(since); }

void HXApplicationTaskManager::startInboxRefresh(std::optional<double> catchUpSince) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (pendingCatchUpSince_) {
            // Takes over what finishedOperation kept from a failed catch-up and uses the earlier
            // time: 500 asked for and 300 pending gives 300. A plain refresh becomes a catch-up
            // this way too. The pending time is cleared here and put back if the first page fails
            // again.
            catchUpSince = catchUpSince ? std::min(*catchUpSince, *pendingCatchUpSince_) : *pendingCatchUpSince_;
            pendingCatchUpSince_.reset();
        }
    }
    auto me = self();
    onMainQueue([me, catchUpSince] {
        me->inboxRuns_.fetch_add(1);
        // Cleared before any operation is spawned; values left from the last refresh would let
        // finishedOperation report the inbox as complete after the first of the two indexes.
        me->hasFullRefreshedDMIndex_ = false;
        me->hasFullRefreshedGroupsIndex_ = false;
        NSNotificationCenter::defaultCenter().postNotificationName(kHXStartedInbox, me.get());
        HXBackgroundManager::sharedManager()->runBackgroundBlock([me, catchUpSince] {
            // The operations get a weak delegate, so a running fetch does not prolong the
            // manager's life.
            std::weak_ptr<HXBaseOperationDelegate> delegate = me;
            if (catchUpSince) {
                HXGroupsIndexOperation::spawnCatchingUpSinceWithDelegate(*catchUpSince, delegate);
                HXDirectMessageIndexOperation::spawnCatchingUpSinceWithDelegate(*catchUpSince, delegate);
            } else {
                HXGroupsIndexOperation::spawnForRecentWithDelegate(delegate);
                HXDirectMessageIndexOperation::spawnForRecentWithDelegate(delegate);
            }
            me->updateNews();
        });
    });
}

void HXApplicationTaskManager::updateInboxAtYourLeisure() {
    auto me = self();
    // Calls from other threads start over on the background run loop thread, so that the cancel
    // and the new delayed call are made on the thread that holds the pending one.
    if (NSThread::currentThread() != HXBackgroundManager::backgroundRunLoopThread()) {
        onBackgroundThread([me] { me->updateInboxAtYourLeisure(); });
        return;
    }
    // Requests that follow each other within kInboxLeisureDelay end in a single refresh, counted
    // from the last of them.
    cancelPreviousPerformRequests(this, kInboxSelector, nullptr);
    performAfterDelay(this, kInboxSelector, kInboxLeisureDelay, [me] { me->updateInboxRightNow(); });
}

// Called for each index operation that ends. It keeps a failed catch-up, closes the refresh once
// both indexes are through, and schedules a bounded retry; operations of other types leave the two
// flags alone.
void HXApplicationTaskManager::finishedOperation(HXBaseOperation& operation) {
    bool retryCase = false;
    std::optional<double> catchUpSince;
    if (auto* groups = dynamic_cast<HXGroupsIndexOperation*>(&operation)) {
        // A page that asked for a further one leaves the flag false, so only the last page of the
        // chain completes this index. The flag does not depend on success: a failure that spawned
        // nothing ends the chain too, and waiting handlers are still run.
        hasFullRefreshedGroupsIndex_ = !groups->spawnedAnotherRequest;
        // Only a failed first page is retried; after a later failure the pages already merged are
        // kept and the refresh counts as over.
        retryCase = groups->failed && groups->page == 1;
        catchUpSince = groups->catchUpSince;
    } else if (auto* direct = dynamic_cast<HXDirectMessageIndexOperation*>(&operation)) {
        hasFullRefreshedDMIndex_ = !direct->spawnedAnotherRequest;
        retryCase = direct->failed && direct->page == 1;
        catchUpSince = direct->catchUpSince;
    }
    if (retryCase && catchUpSince) {
        // A catch-up that could not start is not forgotten: the next inbox refresh (the retry, or
        // the one after the next activation) catches up from the same time.
        std::lock_guard<std::mutex> guard(mutex_);
        // Groups and direct messages can both fail in one round. The earlier of the two times is
        // kept, so the next refresh covers both gaps.
        pendingCatchUpSince_ = pendingCatchUpSince_ ? std::min(*pendingCatchUpSince_, *catchUpSince) : *catchUpSince;
    }
    if (hasFullRefreshedInbox()) {
        NSNotificationCenter::defaultCenter().postNotificationName(kHXFinishedInbox, this);
        Block handler;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            // Moved out under the lock and run after it is released: the handler runs at most
            // once, and it may set a new handler without locking itself out.
            handler = std::move(lastInboxRefreshCompletionHandler_);
            lastInboxRefreshCompletionHandler_ = nullptr;
        }
        if (handler) handler();
    }
    // No retry is scheduled in the background; a catch-up time kept above still waits for the next
    // refresh.
    if (retryCase && applicationState() != UIApplicationStateBackground) {
        unsigned retries = inboxRetriesThisSession_.load();
        while (retries < static_cast<unsigned>(kMaxInboxRetriesPerSession)) {
            // Two operations can fail at the same time on different threads. The exchange succeeds
            // only while the counter still has the value just read, and a failed attempt reloads
            // it, so the limit is not exceeded. appBecameActive sets the counter back to 0.
            if (inboxRetriesThisSession_.compare_exchange_weak(retries, retries + 1)) {
                updateInboxAtYourLeisure();
                break;
            }
        }
    }
}

void HXApplicationTaskManager::updateNews() { updateNewsWithDelegate({}); }

void HXApplicationTaskManager::updateNewsWithDelegate(std::weak_ptr<HXBaseOperationDelegate> delegate) {
    // The operation asks for the token itself and adds "since" from the last news date.
    HXUpdateNewsOperation::spawnWithDelegate(std::move(delegate));
}

void HXApplicationTaskManager::joinGroupWithJoinToken(const std::string& groupId, const std::string& joinToken) {
    if (groupId.empty() && joinToken.empty()) return;
    std::string path = "groups/" + PercentEncoding::encodePathSegment(groupId) + "/join/" +
                       PercentEncoding::encodePathSegment(joinToken);
    HXAPIClient::sharedClient().postPathParametersSuccessFailure(
        path, nlohmann::json::object(),
        [](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json& response) {
            if (!response.is_object() || !response.contains("response") || !response["response"].is_object()) return;
            const auto& inner = response["response"];
            if (!inner.contains("group") || !inner["group"].is_object()) return;
            auto group = HXGroup::groupWithDictionary(inner["group"]);
            // Saved before the screens are told, so the group can be found when they look it up by
            // id.
            HXDataManager::sharedInstance().save();
            if (!group || !group->groupId()) return;
            // Only the id crosses to the main queue, not the group object that was created on the
            // answering thread.
            std::string id = *group->groupId();
            onMainQueue([id] {
                HXViewManager::sharedManager().dismissAllModals();
                HXViewManager::sharedManager().showGroupAndForceCenterFocus(id, true);
            });
        },
        [](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError& error) {
            HXLog("join failed: %s", error.localizedDescription.c_str());
        });
}

void HXApplicationTaskManager::updateGroupAndCompletionBlock(const std::string& groupId, Block completion) {
    auto operation = std::make_shared<HXUpdateGroupOperation>();
    operation->groupId = groupId;
    // Marks the operation as one that must not run without the session token.
    operation->needsTokenToRun = true;
    if (completion) operation->setCompletionBlock(std::move(completion));
    HXAPIClient::sharedV3Client().getPathParametersAndOperation(HXUpdateGroupOperation::pathForGroupId(groupId),
                                                                nlohmann::json::object(), operation);
}

void HXApplicationTaskManager::updateMessagesForGroupAndCompletionBlock(const std::string& groupId, Block completion) {
    auto operation = std::make_shared<HXUpdateVidavAvssagesOperation>();
    operation->setGroupId(groupId);
    // The same request as the first page in refillGroupMessages: update mode 1 and no before_id.
    operation->setUpdateMode(1);
    if (completion) operation->setCompletionBlock(std::move(completion));
    HXAPIClient::sharedV3Client().getPathParametersAndOperation(
        "groups/" + PercentEncoding::encodePathSegment(groupId) + "/messages", nlohmann::json::object(), operation);
}

void HXApplicationTaskManager::updateMessagesForUserAndCompletionBlock(const std::string& userId, Block completion) {
    auto operation = std::make_shared<HXUpdateUserDirectMessagesOperation>();
    operation->setUserId(userId);
    operation->setUpdateMode(1);
    if (completion) operation->setCompletionBlock(std::move(completion));
    // The single direct-message path serves all partners; the user is chosen by the parameter.
    HXAPIClient::sharedV3Client().getPathParametersAndOperation("direct_messages", {{"other_user_id", userId}},
                                                                operation);
}

void HXApplicationTaskManager::deleteOldMessages() {
    // The prune runs on the data queue itself, inside its own background task.
    HXBackgroundManager::sharedManager()->runBackgroundBlock([] {
        auto operation = std::make_shared<HXDeleteOldMessagesOperation>();
        operation->start();
    });
}

void HXApplicationTaskManager::deleteInvalidGroups() {
    auto operation = std::make_shared<HXDeleteInvalidGroupsOperation>();
    HXAPIClient::sharedClient().getPathParametersAndOperation("conversations", nlohmann::json::object(), operation);
}

void HXApplicationTaskManager::deleteIBeaconRandos() { HXAutostartManager::sharedManager().deleteIBeaconRandos(); }

// ---------------------------------------------------------------------------------------------
// Saving media to the photo library

void HXApplicationTaskManager::saveImageToCameraRollFromImageView(const std::shared_ptr<UIImageView>& imageView) {
    if (!imageView) return;
    if (!imageView->animationImages().empty()) {
        // The frames with the view's own timing, so that the animation is what gets saved.
        if (auto data = UIImageHXGIF::dataForImagesWithDuration(imageView->animationImages(),
                                                                imageView->animationDuration())) {
            saveGIFImageData(std::string(data->begin(), data->end()));
        }
        return;
    }
    saveImageToCameraRoll(imageView->image());
}

void HXApplicationTaskManager::saveImageToCameraRoll(const std::shared_ptr<UIImage>& image) {
    if (!image) return;
    auto data = UIImageHXGIF::dataForImage(image);
    if (!data) return;
    // More than one frame means an animation, which takes the GIF route; an image with a single
    // frame is written as encoded.
    if (image->images().size() > 1) {
        saveGIFImageData(std::string(data->begin(), data->end()));
        return;
    }
    ALAssetsLibrary::writeImageDataToSavedPhotosAlbum(*data);
}

void HXApplicationTaskManager::saveImageToZoderevPhotoAlbum(const std::shared_ptr<UIImage>& image) {
    if (!image) return;
    auto data = UIImageHXGIF::dataForImage(image);
    if (!data) return;
    // The album is created on first use; later images go into the one that already exists.
    if (!ALAssetsLibrary::albumNamed("Zoderev")) ALAssetsLibrary::addAssetsGroupAlbumWithName("Zoderev");
    ALAssetsLibrary::addImageDataToAlbum(*data, "Zoderev");
}

void HXApplicationTaskManager::saveGIFImageData(const std::string& data) {
    // The string serves as a byte container. Copying by iterators keeps zero bytes, where going
    // through a C string would cut the data at the first one.
    Media::Bytes bytes(data.begin(), data.end());
    ALAssetsLibrary::writeImageDataToSavedPhotosAlbumMetadataCompletionBlock(bytes, nlohmann::json::object(), nullptr);
}

void HXApplicationTaskManager::saveVideoToCameraRollWithProgressBlockCompletionBlock(const std::string& url,
                                                                                   ProgressBlock progress,
                                                                                   SaveCompletion completion) {
    HXBackgroundManager::sharedManager()->runBackgroundBlock([url, progress, completion] {
        auto task = Net::HTTPTask::create(Net::HTTPRequest("GET", url));
        std::string path = HXCache::sharedCache().tmpPathForVideoURL(url);
        // The video goes to a file as it arrives, never whole into memory, and no further than
        // the largest video the client sends; it takes the temporary name only when complete.
        const std::string partial = path + ".part";
        task->setDownloadDestinationPath(partial);
        task->setMaximumDownloadLength(kMaximumSavedVideoBytes);
        if (progress) {
            task->setDownloadProgressBlock([progress](std::int64_t, std::int64_t total, std::int64_t expected) {
                // Without an announced length the expected size is not positive; no progress is
                // reported then, which also avoids a division by zero. 512 of 2048 bytes is
                // reported as 0.25.
                if (expected > 0) progress(static_cast<double>(total) / static_cast<double>(expected));
            });
        }
        auto finish = [completion](const std::optional<SaveError>& error) {
            if (completion) completion(error);
        };
        task->setCompletionBlockWithSuccessFailure(
            [url, path, partial, finish](const std::shared_ptr<Net::HTTPTask>&) {
                // Prepared in advance because two outcomes use it: a download that could not be
                // moved into place and a file that the photo library does not accept.
                SaveError unusable{"HXApplicationTaskManager", 123,
                                   Log::format(NSLocalizedString("unexpected response type from %@").c_str(), url.c_str())};
                std::error_code moved;
                // Both names lie in the same directory, so the rename swaps a complete file in
                // without copying it.
                std::filesystem::rename(partial, path, moved);
                if (moved || !ALAssetsLibrary::videoAtPathIsCompatibleWithSavedPhotosAlbum(path)) {
                    // The error code object is reused for the removal; the failure that led here
                    // is already reported through the prepared error.
                    if (moved) std::filesystem::remove(partial, moved);
                    finish(unusable);
                    return;
                }
                ALAssetsLibrary::writeVideoAtPathToSavedPhotosAlbumCompletionBlock(
                    path, [path, finish](const std::string& assetURL, const std::string& error) {
                        // An empty asset address is the sign of a failed write; the accompanying
                        // text becomes the description of the error.
                        if (assetURL.empty()) {
                            finish(SaveError{"ALAssetsLibraryErrorDomain", -1, error});
                            return;
                        }
                        // The caller learns of the success before the temporary file goes; a
                        // failed cleanup is only logged and does not turn the save into a failure.
                        finish(std::nullopt);
                        std::error_code removal;
                        std::filesystem::remove(path, removal);
                        if (removal) HXLog("couldn't clean up tmp %s", removal.message().c_str());
                    });
            },
            [partial, finish](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError& error) {
                // A cut-off or failed download leaves no partial video behind.
                std::error_code removal;
                std::filesystem::remove(partial, removal);
                finish(SaveError{error.domain, error.code, error.localizedDescription});
            });
        task->start();
    });
}

// ---------------------------------------------------------------------------------------------
// Push registration and the badge

void HXApplicationTaskManager::registerForRemoteNotifications() {
    // The post-login work can ask for this after a quick logout has begun or ended: registering
    // then would turn pushes back on for a signed-out client.
    const auto session = HXBaseOperation::currentSessionGeneration();
    std::weak_ptr<HXApplicationTaskManager> weak = self();
    performOnMainThread(
        [session, weak] {
            auto me = weak.lock();
            // Tested on the main thread at the moment of registering, not when the call was made.
            // The session generation catches a logout followed by a new login, after which
            // userIsLoggedIn is true again although the request belongs to the old session.
            if (!me || me->isLoggingOut() || session != HXBaseOperation::currentSessionGeneration() ||
                !HXSettingsManager::sharedSettings().userIsLoggedIn()) {
                return;
            }
            if (auto delegate = HXAppDelegate::sharedDelegate()) delegate->setIsRegisteringForPushNotifications(true);
            UIApplicationLifecycle::shared().registerForRemoteNotificationTypes(
                UIRemoteNotificationTypeBadge | UIRemoteNotificationTypeSound | UIRemoteNotificationTypeAlert);
        },
        false);
}

double HXApplicationTaskManager::currentPushRegistrationRetryDelay() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return pushRetryDelay_;
}

void HXApplicationTaskManager::handlePushRegistrationFailure() {
    // Each failure waits twice as long as the one before (10 s, 20 s, 40 s ... at most 15 min),
    // so a service that keeps refusing is not asked every 10 s for ever.
    double delay;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Uses the current delay and doubles the stored one for the next failure, both under one
        // lock. handleAPNSToken sets it back to the starting value once a registration is
        // confirmed.
        delay = pushRetryDelay_;
        pushRetryDelay_ = std::min(pushRetryDelay_ * 2, kPushRegistrationRetryMaxDelay);
    }
    auto me = self();
    DispatchQueue::main()->after(delay, [me] { me->registerForRemoteNotifications(); });
}

void HXApplicationTaskManager::handleAPNSToken(const std::optional<std::string>& registrationId) {
    if (!registrationId || registrationId->empty()) return;
    auto& settings = HXSettingsManager::sharedSettings();
    // The settings hold only ids the service has confirmed, so an equal one needs no request.
    if (settings.apnsId() == registrationId) return;
    if (settings.destroyedPushRegOnServer()) return;
    std::string id = *registrationId;
    nlohmann::json body = {{"push_registration",
                            {{"service", "ios"}, {"registration_id", id}, {"features", {"huxlo_sharing"}}}}};
    auto me = self();
    HXAPIClient::sharedClient().postPathParametersSuccessFailure(
        "push_registrations", body,
        [me, id](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json& response) {
            HXLog("registered");
            nlohmann::json echoed = nullptr;
            if (response.is_object()) {
                // The pointer lookup reaches through three levels at once; an answer without this
                // path leaves the value null and counts as not confirmed.
                auto pointer = nlohmann::json::json_pointer("/response/push_registration/registration_id");
                if (response.contains(pointer)) echoed = response[pointer];
            }
            // The id is stored only when the service repeats it. One that was not confirmed stays
            // out of the settings, so the next token callback sends it again.
            if (echoed.is_string() && echoed.get<std::string>() == id) {
                auto& settings = HXSettingsManager::sharedSettings();
                settings.setApnsId(id);
                settings.saveSettings();
                std::lock_guard<std::mutex> guard(me->mutex_);
                me->pushRetryDelay_ = kPushRegistrationRetryDelay;
                return;
            }
            HXLog("failed reg: the answer did not confirm the registration");
            // An answer without confirmation is treated like a failed request: both lead to the
            // growing delay and a new registration.
            performOnMainThread([me] { me->handlePushRegistrationFailure(); }, false);
        },
        [me](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError& error) {
            HXLog("failed reg %s", error.localizedDescription.c_str());
            performOnMainThread([me] { me->handlePushRegistrationFailure(); }, false);
        });
}

void HXApplicationTaskManager::updateBadgeCountOnServer(std::int64_t count) {
    auto& settings = HXSettingsManager::sharedSettings();
    auto apnsId = settings.apnsId();
    // The badge count travels in the push registration record, so without a registered id, or
    // after the registration was removed on the server, there is nothing to update.
    if (!apnsId || apnsId->empty() || settings.destroyedPushRegOnServer()) return;
    nlohmann::json body = {{"push_registration",
                            {{"service", "ios"},
                             {"badge_count", std::to_string(count)},
                             {"registration_id", *apnsId},
                             {"features", {"huxlo_sharing"}}}}};
    HXAPIClient::sharedClient().postPathParametersSuccessFailure(
        "push_registrations", body,
        [](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json&) { HXLog("updated the badge count"); },
        [](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError& error) {
            HXLog("We failed: %s", error.localizedDescription.c_str());
        });
}

// ---------------------------------------------------------------------------------------------
// Pushes and fetches

void HXApplicationTaskManager::handlePushDictionaryLaunching(const nlohmann::json& dictionary, bool launching) {
    if (!isSignedIn()) return;
    // At launch the push decides which screen opens and is handled on the calling thread. In a
    // running client it only triggers fetches, which wait on the background thread.
    if (launching) {
        handleLaunchPushDictionary(dictionary);
        return;
    }
    auto me = self();
    onBackgroundThread([me, dictionary] { me->handleInAppPushDictionaryBackground(dictionary); });
}

void HXApplicationTaskManager::handleLaunchPushDictionary(const nlohmann::json& dictionary) {
    if (!isSignedIn()) return;
    if (!NSUserDefaults::standardUserDefaults().boolForKey(kHXUserFlagHasUsedVersion44Key)) return;
    auto group = stringEntry(dictionary, "g");
    auto user = stringEntry(dictionary, "u");
    auto joinToken = stringEntry(dictionary, "s");
    // The value under "l" is passed on as the message to show only when "t" says that the push is
    // about a single message; otherwise the conversation opens without one.
    bool aboutOneMessage = stringEntry(dictionary, "t") == std::optional<std::string>("l");
    auto line = aboutOneMessage ? stringEntry(dictionary, "l") : std::nullopt;
    // The order decides between overlapping keys: a group with a join token opens the join page, a
    // group alone opens the conversation, and a user is considered only when no group is named.
    if (joinToken && group) {
        std::string site = NSUserDefaults::standardUserDefaults().stringForKey(kHXWebSiteBaseURLKey);
        if (site.empty()) site = kHXWebSiteBaseURLDefault;
        while (!site.empty() && site.back() == '/') site.pop_back();
        // Trailing slashes were stripped above, so the joint has exactly one. Group 42 with the
        // token abc gives a path ending in /join_group/42/abc; both parts are encoded, so a slash
        // inside one cannot add a segment.
        std::string url = site + "/join_group/" + PercentEncoding::encodePathSegment(*group) + "/" +
                          PercentEncoding::encodePathSegment(*joinToken);
        HXViewManager::sharedManager().showModalWebViewForURLDismissableClearAllOtherModals(url, true, true);
    } else if (group) {
        HXViewManager::sharedManager().showGroupAndLine(*group, line);
        HXViewManager::sharedManager().showCenter();
    } else if (user) {
        HXViewManager::sharedManager().showUserAndMessage(*user, line);
        HXViewManager::sharedManager().showCenter();
    }
}

void HXApplicationTaskManager::handleInAppPushDictionaryBackground(const nlohmann::json& dictionary) {
    // Each push waits on its own: the argument tells the delayed calls apart.
    auto me = self();
    performAfterDelay(this, kInAppPushSelector, dictionary, kInAppPushDelay,
                      [me, dictionary] { me->handleInAppPushDictionaryDelayed(dictionary); });
}

void HXApplicationTaskManager::handleInAppPushDictionaryDelayed(const nlohmann::json& dictionary) {
    auto me = self();
    // Leaves the run loop thread again, because the check looks things up in the store and must
    // not hold up other delayed calls.
    HXBackgroundManager::sharedManager()->runBackgroundBlock([me, dictionary] { me->runInAppPushCheck(dictionary); });
}

void HXApplicationTaskManager::runInAppPushCheck(const nlohmann::json& dictionary) {
    auto groupId = stringEntry(dictionary, "g");
    auto userId = stringEntry(dictionary, "u");
    if (groupId) {
        auto group = HXGroup::groupWithId(groupId);
        if (!group) {
            // A group the store does not know cannot take messages yet; the inbox refresh brings
            // the group itself.
            updateInboxAtYourLeisure();
            return;
        }
        auto lineId = stringEntry(dictionary, "l");
        // Fetches unless the push names a line that is already stored, as happens when the
        // real-time connection delivered it during the delay.
        if (!lineId || !HXLine::lineWithId(*lineId)) updateMessagesForGroup(*groupId);
    } else if (userId) {
        if (HXUser::userWithId(userId)) {
            // A push for a user does not check for the message itself: a known partner's messages
            // are fetched each time.
            updateMessagesForUser(*userId);
        } else {
            updateInboxAtYourLeisure();
        }
    }
}

void HXApplicationTaskManager::handleBackgroundPushDictionaryFetchCompletionHandler(const nlohmann::json& dictionary,
                                                                                  FetchCompletion completion) {
    // The operations end on other threads, so the system's completion is called on the main queue.
    // Each branch below has to lead to a single call.
    auto finish = [completion](UIBackgroundFetchResult result) {
        HXLog("calling completion block");
        if (!completion) return;
        onMainQueue([completion, result] { completion(result); });
    };
    auto state = applicationState();
    if (state != UIApplicationStateBackground) {
        // An inactive client counts as launching, so the push opens its conversation; an active
        // one only checks for new messages. In both cases the system gets its answer at once, as
        // there is no background fetch to wait for.
        handlePushDictionaryLaunching(dictionary, state != UIApplicationStateActive);
        HXLog("calling completion block");
        if (completion) completion(UIBackgroundFetchResultNoData);
        return;
    }
    auto groupId = stringEntry(dictionary, "g");
    auto userId = stringEntry(dictionary, "u");
    auto lineId = stringEntry(dictionary, "l");
    auto me = self();
    // With a line id the group's messages are fetched directly. A push that names only the group
    // refreshes the group first and then its messages, so the second request starts from the first
    // one's completion.
    if (groupId && lineId) {
        HXLog("doing cool background stuff (lines)");
        updateMessagesForGroupAndCompletionBlock(*groupId, [finish] { finish(UIBackgroundFetchResultNewData); });
    } else if (groupId) {
        HXLog("doing cool background stuff (group)");
        std::string id = *groupId;
        updateGroupAndCompletionBlock(id, [me, id, finish] {
            HXLog("doing more cool background stuff (lines after group refresh)");
            me->updateMessagesForGroupAndCompletionBlock(id, [finish] { finish(UIBackgroundFetchResultNewData); });
        });
    } else if (userId) {
        std::string id = *userId;
        HXBackgroundManager::sharedManager()->runBackgroundBlock([me, id, finish] {
            // The partner has to be in the store before the messages are fetched; an unknown one
            // is loaded first and the messages follow from that operation's completion.
            if (HXUser::userWithId(id)) {
                HXLog("doing cool background stuff (user messages)");
                me->updateMessagesForUserAndCompletionBlock(id, [finish] { finish(UIBackgroundFetchResultNewData); });
                return;
            }
            HXLog("doing cool background stuff (user)");
            auto operation = std::make_shared<HXUpdateUserOperation>();
            operation->userId = id;
            operation->setCompletionBlock([me, id, finish] {
                HXLog("doing more cool background stuff (user messages after user load)");
                me->updateMessagesForUserAndCompletionBlock(id, [finish] { finish(UIBackgroundFetchResultNewData); });
            });
            HXAPIClient::sharedClient().getPathParametersAndOperation(HXUpdateUserOperation::pathForUserId(id),
                                                                      nlohmann::json::object(), operation);
        });
    } else {
        HXLog("calling completion block");
        if (completion) completion(UIBackgroundFetchResultNoData);
    }
}

void HXApplicationTaskManager::handleBackgroundFetchWithCompletionHandler(FetchCompletion completion) {
    auto me = self();
    HXBackgroundManager::sharedManager()->runBackgroundBlock([me, completion] {
        // The time is read before the refresh and compared after it: 100 before and 250 after
        // reports new data, while an unchanged time reports none.
        double before = mostRecentGroupTime();
        me->setLastInboxRefreshCompletionHandler([before, completion] {
            onMainQueue([before, completion] {
                double after = mostRecentGroupTime();
                if (completion) completion(after > before ? UIBackgroundFetchResultNewData : UIBackgroundFetchResultNoData);
            });
        });
        // Started only after the handler is in place; a refresh that ended first would find no
        // handler and the system would get no answer.
        me->updateInboxRightNow();
    });
}

// ---------------------------------------------------------------------------------------------
// Delayed start-up

void HXApplicationTaskManager::installApplicationHandlers() {
    // The operations and clients below this class call back through these functions, so they need
    // not know it. The ones that call sharedManager() look the manager up when they run, not when
    // they are installed.
    HXOperationHandlers::setUpdateMessagesForGroupHandler(
        [](const std::string& groupId) { sharedManager().updateMessagesForGroup(groupId); });
    HXOperationHandlers::setUpdateMessagesForUserHandler(
        [](const std::string& userId) { sharedManager().updateMessagesForUser(userId); });
    HXOperationHandlers::setLogEventHandler([](const std::string& eventName) { HXTracker::logEvent(eventName); });
    HXOperationHandlers::setRemovedFromOpenGroupHandler([] {
        HXViewManager::sharedManager().showWelcomeView();
        HXViewManager::sharedManager().openLeftView();
    });
    HXChatClientTaskRequests::Handlers chat;
    chat.updateInboxAtYourLeisure = [] { sharedManager().updateInboxAtYourLeisure(); };
    chat.updateGroup = [](const std::string& groupId) { sharedManager().updateGroup(groupId); };
    // After a gap in the real-time connection the existing page fetches bring what was missed:
    // the inbox, paged newest first, fetches every conversation active since the gap began (with
    // a margin for the clocks), and the conversations the screens subscribed fetch theirs too.
    chat.catchUp = [](const std::vector<std::string>& channels, double lastHeard) {
        if (!isSignedIn()) return;
        auto& tasks = sharedManager();
        // Begins a little before the last sign of life from the connection, so a difference
        // between the device's and the service's clocks does not leave a gap.
        tasks.catchUpInboxSince(lastHeard - kCatchUpClockMargin);
        auto user = HXSettingsManager::sharedSettings().user();
        const std::string me = user ? user->userId() : std::string();
        const std::string groupPrefix = "/group/", directPrefix = "/direct_message/";
        for (const auto& channel : channels) {
            // "/group/42" gives the id "42". The size test leaves out a channel that is only the
            // prefix, which would ask for a group with an empty id.
            if (channel.rfind(groupPrefix, 0) == 0 && channel.size() > groupPrefix.size()) {
                tasks.updateMessagesForGroup(channel.substr(groupPrefix.size()));
            } else if (channel.rfind(directPrefix, 0) == 0) {
                // "<id>_<id>": the partner is the one who is not the signed-in user.
                const std::string pair = channel.substr(directPrefix.size());
                const size_t split = pair.find('_');
                if (split == std::string::npos) continue;
                const std::string first = pair.substr(0, split), second = pair.substr(split + 1);
                // For "7_9" and the signed-in user 7 the partner is 9, and for user 9 it is 7. A
                // pair without an underscore was skipped above, and an empty partner is skipped
                // below.
                const std::string partner = first == me ? second : first;
                if (!partner.empty()) tasks.updateMessagesForUser(partner);
            }
        }
    };
    HXChatClientTaskRequests::setHandlers(std::move(chat));
    // The deletion gets its background time through these two functions: the first returns the
    // task id that the second must be given to end it.
    HXDeleteOldMessagesOperation::setBackgroundTaskHandlers(
        [](std::function<void()> expiry) -> std::int64_t {
            return UIApplicationLifecycle::shared().beginBackgroundTaskWithExpirationHandler(std::move(expiry));
        },
        [](std::int64_t task) { UIApplicationLifecycle::shared().endBackgroundTask(task); });

    HXUpdateLocalAddressBookOperation::setSyncContactsToServerHandler(
        [] { HXContactUploadManager::sharedManager().syncContactsToServer(); });
    HXUpdateRelationshipsOperation::setPageCompletionHandler(
        [] { HXAutostartManager::sharedManager().maybeAutoFillChatsWithRelationships(); });
    auto& autostart = HXAutostartManager::sharedManager();
    // A plain pointer suffices because the shared instance is kept in a slot that is not freed.
    autostart.notificationSender = &sharedManager();
    autostart.relationshipsOperationRunning = [] { return HXBaseOperation::alreadyRunning<HXUpdateRelationshipsOperation>(); };
    auto& members = HXGroupMembersManager::sharedManager();
    members.updateGroup = [](const std::string& groupId) { sharedManager().updateGroup(groupId); };
    members.showNewGroupView = [] { HXViewManager::sharedManager().showNewGroupView(); };
    members.syncContactsToServer = [] { HXContactUploadManager::sharedManager().syncContactsToServer(); };
}

void HXApplicationTaskManager::scheduleLazyStartup() {
    HXLog("scheduling lazy startup");
    auto me = self();
    onBackgroundThread([me] { me->lazyStartup(); });
}

void HXApplicationTaskManager::lazyStartup() {
    auto me = self();
    // Activation and login can both ask for this in quick succession; only the last request
    // survives, and its delay starts anew.
    cancelPreviousPerformRequests(this, kLazyStartupSelector, nullptr);
    double delay = NSObjectHXAdditions::isWideScreen() ? kLazyStartupDelayWideScreen : kLazyStartupDelay;
    performAfterDelay(this, kLazyStartupSelector, delay, [me] { me->lazyStartupDelayed(); });
}

void HXApplicationTaskManager::cancelLazyStartup() {
    auto me = self();
    // Waits for the cancel to be carried out, so the delayed call is off the run loop when this
    // returns. logout depends on that before it takes the session apart.
    performOnThread(
        HXBackgroundManager::backgroundRunLoopThread(),
        [me] { cancelPreviousPerformRequests(me.get(), kLazyStartupSelector, nullptr); }, true);
}

void HXApplicationTaskManager::lazyStartupDelayed() {
    lazyStartupRuns_.fetch_add(1);
    auto& defaults = NSUserDefaults::standardUserDefaults();
    // Reaching this point shows that the launch went well, so the counter of suspicious launches
    // starts again at 0, for signed-out clients too.
    defaults.setIntegerForKey(0, kHXLaunchCheckResetCountKey);
    // A start counted as failed after a crash here would wipe the store.
    defaults.flush();
    if (!isSignedIn()) return;

    auto me = self();
    HXAutostartManager::sharedManager().checkNeedsAutoFillWithBlock([me](bool needsAutoFill) {
        // The block answers with a flag; the loading state is set before the notification so that
        // observers reading it see true.
        if (!needsAutoFill) return;
        HXAutostartManager::sharedManager().setIsLoadingAutostartDMs(true);
        NSNotificationCenter::defaultCenter().postNotificationName(kHXStartedAutostart, me.get(), nullptr);
    });
    HXUpdateRelationshipsOperation::updateRecentRelationships();
    // The first pass on this installation asks for a full refresh and sets the flag; later passes
    // find the flag and ask for the smaller update.
    if (defaults.boolForKey(kHXForceUpdateLocalAddressOnceKey)) {
        HXContactUploadManager::sharedManager().updateLocalAddressbookFullRefresh(false);
    } else {
        HXContactUploadManager::sharedManager().updateLocalAddressbookFullRefresh(true);
        defaults.setBoolForKey(true, kHXForceUpdateLocalAddressOnceKey);
    }
    updateNews();
    updateUser();
    deleteInvalidGroups();
    HXContactUploadManager::sharedManager().syncAllGroupsToAddressbook();
    registerForRemoteNotifications();
    HXServerConfigManager::checkServerConfig();
    HXCuratedMediaSuggestionsManager::sharedManager().updateSuggestions();
    HXInstallationManager::makeSureInstallationOnTheServerIsUpToDate();

    double now = PlatformClock::now();
    double lastFullRefresh = defaults.doubleForKey(kHXTimeLastDidFullRefreshKey);
    // Asks for a rating only once, only somebody who has posted a message, and only when the last
    // full refresh is more than seven days (604800 seconds) old. A missing date reads as 0 and is
    // excluded by its own test.
    if (!defaults.boolForKey(kHXHasBeenAskedAboutRatingKey) && defaults.boolForKey(kHXHasPostedAMessageKey) &&
        lastFullRefresh > 0 && lastFullRefresh < now - 7 * 24 * 3600.0) {
        performOnMainThread([me] { me->promptAboutRating(); }, false);
    }

    auto lastCleared = defaults.dateForKey(kHXLastClearedCacheImagesDateKey);
    // Clears old cache files at most once every three days (259200 seconds); without a stored date
    // it is due at once. The date is set when the work is handed over, so another start in the
    // meantime does not queue it twice.
    if (!lastCleared || lastCleared->timeIntervalSince1970() < now - 3 * 24 * 3600.0) {
        HXBackgroundManager::sharedManager()->runBackgroundBlock([] {
            HXCache::sharedCache().clearOldCachedImagesFromDisk();
            HXCache::sharedCache().clearOldCachedObjectsFromDisk();
        });
        defaults.setDateForKey(Date::dateWithTimeIntervalSince1970(now), kHXLastClearedCacheImagesDateKey);
    }
    defaults.synchronize();
}

void HXApplicationTaskManager::scheduleAllThePostLoginRegistrationStuff() {
    // Used after a login and again after a store rebuild. The inbox refresh starts at once because
    // the screens wait for it, while the less urgent work follows through the delayed start-up.
    if (auto proximity = HXGroupMembersManager::sharedManager().bluetoothProximityManager()) proximity->startBroadcasting();
    registerForRemoteNotifications();
    updateInboxRightNow();
    HXAssetManager::sharedInstance().maybeLoadSavedPhotoAssets();
    HXBackgroundManager::sharedManager()->runBackgroundBlock([] {
        auto client = HXChatClient::sharedClient();
        // The client is started before the connect message is sent, and both happen in one
        // background block, so their order is kept and the caller does not wait for the
        // connection.
        client->start();
        client->sendWebSocketConnect();
    });
    scheduleLazyStartup();
}

void HXApplicationTaskManager::appBecameActive() {
    // Each activation gives the inbox a new allowance of kMaxInboxRetriesPerSession retries.
    inboxRetriesThisSession_ = 0;
    setLastInboxRefreshCompletionHandler(nullptr);
    scheduleLazyStartup();
    HXAssetManager::sharedInstance().maybeLoadSavedPhotoAssets();
}

// ---------------------------------------------------------------------------------------------
// Logout, reset, repair

// ---------------------------------------------------------------------------------------------
// The managers' jobs under the task manager's names

void HXApplicationTaskManager::maybeAutoFillChatsWithRelationships() {
    // This call and the ones that follow only pass on to the manager that does the work; a change
    // in behaviour belongs there.
    HXAutostartManager::sharedManager().maybeAutoFillChatsWithRelationships();
}
void HXApplicationTaskManager::checkNeedsAutoFillWithBlock(std::function<void(bool)> block) {
    HXAutostartManager::sharedManager().checkNeedsAutoFillWithBlock(std::move(block));
}
void HXApplicationTaskManager::autoFillChatsWithRelationships() { HXAutostartManager::sharedManager().autoFillChatsWithRelationships(); }
void HXApplicationTaskManager::updateLocalAddressbookFullRefresh(bool fullRefresh) {
    HXContactUploadManager::sharedManager().updateLocalAddressbookFullRefresh(fullRefresh);
}
void HXApplicationTaskManager::syncTheseChatsToAddressbook(const std::vector<std::string>& chatIds) {
    HXContactUploadManager::sharedManager().syncTheseChatsToAddressbook(chatIds);
}
void HXApplicationTaskManager::syncAllGroupsToAddressbook() { HXContactUploadManager::sharedManager().syncAllGroupsToAddressbook(); }
void HXApplicationTaskManager::removeAllGroupsFromAddressbook() {
    HXContactUploadManager::sharedManager().removeAllGroupsFromAddressbook();
}
void HXApplicationTaskManager::markAllContactsUploaded() { HXContactUploadManager::sharedManager().markAllContactsUploaded(); }
void HXApplicationTaskManager::syncContactsToServer() { HXContactUploadManager::sharedManager().syncContactsToServer(); }
void HXApplicationTaskManager::processContactsImportBatchWithDelay(const std::string& batchId, double delay) {
    HXContactUploadManager::sharedManager().processContactsImportBatchWithDelay(batchId, delay);
}
void HXApplicationTaskManager::promptAboutSyncingContactsToServer() {
    HXContactUploadManager::sharedManager().promptAboutSyncingContactsToServer();
}
void HXApplicationTaskManager::syncAddressBookIfNeeded() { HXContactUploadManager::sharedManager().syncAddressBookIfNeeded(); }
void HXApplicationTaskManager::createInstallationWithDictionary(const nlohmann::json& record) {
    HXInstallationManager::createInstallationWithDictionary(record);
}
void HXApplicationTaskManager::updateInstallationWithDictionary(const nlohmann::json& record) {
    HXInstallationManager::updateInstallationWithDictionary(record);
}
void HXApplicationTaskManager::makeSureInstallationOnTheServerIsUpToDate() {
    HXInstallationManager::makeSureInstallationOnTheServerIsUpToDate();
}
void HXApplicationTaskManager::updateKillSwitchesWithBlock(std::function<void()> block) {
    HXServerConfigManager::updateKillSwitchesWithBlock(std::move(block));
}
void HXApplicationTaskManager::updateKillSwitches() { HXServerConfigManager::updateKillSwitches(); }
void HXApplicationTaskManager::checkServerConfig() { HXServerConfigManager::checkServerConfig(); }
void HXApplicationTaskManager::startAGroup() { HXGroupMembersManager::sharedManager().startAGroup(); }
nlohmann::json HXApplicationTaskManager::contactsAsJSONForMultipleAddForGroupId(
    const std::vector<HXGroupMembersManager::PickedItem>& items, const std::string& groupId) {
    return HXGroupMembersManager::contactsAsJSONForMultipleAddForGroupId(items, groupId);
}
void HXApplicationTaskManager::addMembersToGroupForContactSelector(const std::vector<HXGroupMembersManager::PickedItem>& items,
                                                                   const std::shared_ptr<HXGroup>& group,
                                                                   const std::shared_ptr<UIViewController>& contactSelector) {
    HXGroupMembersManager::sharedManager().addMembersToGroupForContactSelector(items, group, contactSelector);
}
bool HXApplicationTaskManager::sanityCheckAppInfoForProximityTypeError(
    const nlohmann::json& infoDictionary, std::int64_t kind, std::optional<HXGroupMembersManager::ProximityError>* error) {
    return HXGroupMembersManager::sanityCheckAppInfoForProximityTypeError(infoDictionary, kind, error);
}
std::shared_ptr<HXBluetoothProximityManager> HXApplicationTaskManager::bluetoothProximityManager() {
    return HXGroupMembersManager::sharedManager().bluetoothProximityManager();
}
void HXApplicationTaskManager::updateRelationshipsSince(const std::optional<std::string>& since) {
    HXUpdateRelationshipsOperation::updateRelationshipsSince(since);
}
void HXApplicationTaskManager::updateRecentRelationships() { HXUpdateRelationshipsOperation::updateRecentRelationships(); }

// The flags read and set here live in the other managers and are not copied, so asking either
// object gives the same answer.
bool HXApplicationTaskManager::isPromptingForContacts() const { return HXContactUploadManager::sharedManager().isPromptingForContacts(); }
bool HXApplicationTaskManager::isLoadingAutostartDMs() const { return HXAutostartManager::sharedManager().isLoadingAutostartDMs(); }
std::int64_t HXApplicationTaskManager::bluetoothProximityType() const {
    return HXGroupMembersManager::sharedManager().bluetoothProximityType();
}
bool HXApplicationTaskManager::serverContactsNeedsSync() const {
    return HXContactUploadManager::sharedManager().serverContactsNeedsSync();
}
void HXApplicationTaskManager::setServerContactsNeedsSync(bool v) { HXContactUploadManager::sharedManager().setServerContactsNeedsSync(v); }
bool HXApplicationTaskManager::addressBookGroupsNeedsSync() const {
    return HXContactUploadManager::sharedManager().addressBookGroupsNeedsSync();
}
void HXApplicationTaskManager::setAddressBookGroupsNeedsSync(bool v) {
    HXContactUploadManager::sharedManager().setAddressBookGroupsNeedsSync(v);
}

void HXApplicationTaskManager::promptAboutRating() {
    auto& defaults = NSUserDefaults::standardUserDefaults();
    // Stored before the alert appears: a person who cancels, or whose client ends while the
    // question is open, is not asked again.
    defaults.setBoolForKey(true, kHXHasBeenAskedAboutRatingKey);
    defaults.synchronize();
    auto me = self();
    onMainQueue([me] {
        // Stays true until one of the two buttons is pressed; both blocks have to clear it, or the
        // client would go on reporting an open question.
        me->isPromptingForRating_ = true;
        HXAlertView::showConfirmAlertWithMessageAndImageCancelTextCancelBlockConfirmTextConfirmBlockConfirmIsDestructive(
            NSLocalizedString("rate-huxlo-message"), nullptr, NSLocalizedString("cancel-label"),
            [me](HXAlertView&) { me->isPromptingForRating_ = false; }, NSLocalizedString("rate-huxlo-rate-label"),
            [me](HXAlertView&) {
                me->isPromptingForRating_ = false;
                HXTracker::logEvent("agreedToRateApp");
                std::string url = NSUserDefaults::standardUserDefaults().stringForKey(kHXAppReviewURLKey);
                if (url.empty()) url = kHXAppReviewURLDefault;
                UIApplication::sharedApplication()->openURL(url);
            },
            false);
    });
}

void HXApplicationTaskManager::resetApp() {
    auto me = self();
    HXAlertView::showConfirmAlertWithMessageAndImageCancelTextCancelBlockConfirmTextConfirmBlockConfirmIsDestructive(
        NSLocalizedString("reset-app-confirm-blurb"), nullptr, NSLocalizedString("cancel-label"), nullptr,
        NSLocalizedString("generic-ok"), [me](HXAlertView&) { me->logout(); }, false);
}

void HXApplicationTaskManager::handleMaxBadResponses(const nlohmann::json& userInfo) {
    bool has401 = false;
    // The information comes either as an object with status codes as keys or as a list of codes.
    // In a list only the number 401 matches, not the text "401".
    if (userInfo.is_object()) has401 = userInfo.contains("401");
    if (userInfo.is_array()) {
        for (const auto& entry : userInfo) has401 = has401 || entry == 401;
    }
    // Only a session can be ended: the 401s of a signed-out client (its installation record, say)
    // would otherwise wipe the store and rebuild the splash screen under the person's typing.
    if (has401 && HXSettingsManager::sharedSettings().userIsLoggedIn()) logout();
}

void HXApplicationTaskManager::logout() {
    // One logout at a time: the 401 of its own removal request (or of requests it cancels) can
    // reach the bad-response limit again while it runs.
    bool expected = false;
    // Of several simultaneous callers only the one that turns false into true goes on.
    // logoutFinish sets the flag back as its last step, so the whole sequence is covered,
    // including the wait for the server.
    if (!loggingOut_.compare_exchange_strong(expected, true)) {
        HXLog("logout already running");
        return;
    }
    // What was asked for in this session stays out of the next one's store.
    HXBaseOperation::beginNewSession();
    cancelLazyStartup();
    // The next session must not start with an inbox that already counts as refreshed.
    hasFullRefreshedDMIndex_ = false;
    hasFullRefreshedGroupsIndex_ = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // The pending time belongs to the session that is ending; kept, it would turn the next
        // user's first refresh into a catch-up.
        pendingCatchUpSince_.reset();
    }
    performOnMainThread([] { UIApplicationLifecycle::shared().registerForRemoteNotificationTypes(UIRemoteNotificationTypeNone); },
                        false);
    auto me = self();
    // Read here because logoutFinish resets the settings. The server needs the id to remove the
    // registration.
    auto apnsId = HXSettingsManager::sharedSettings().apnsId();
    if (apnsId && !apnsId->empty()) {
        // The answers arrive on the data queue; the finishing step always runs on the main thread.
        HXAPIClient::sharedClient().postPathWithBodySuccessFailure(
            "push_registrations/destroy", nlohmann::json{{"registration_id", *apnsId}},
            [me](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json&) {
                performOnMainThread([me] { me->logoutFinish(); }, false);
            },
            [me](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError& error) {
                HXLog("error: %s", error.localizedDescription.c_str());
                // A failed removal ends the logout the same way as a successful one, so a client
                // without a connection can still log out.
                performOnMainThread([me] { me->logoutFinish(); }, false);
            });
    } else {
        performOnMainThread([me] { me->logoutFinish(); }, false);
    }
}

bool HXApplicationTaskManager::waitForPendingRequests() {
    auto& client = HXAPIClient::sharedClient();
    // Cancelling comes first, then the wait: requests already at work may need a moment to end.
    // The sleep holds the calling thread, and the result is true only when nothing was pending at
    // the end.
    client.cancelAllOperations();
    // Bounded: a request that never ends must not hold the main thread for ever.
    double waited = 0;
    while (client.hasPendingOperations() && waited < kPendingRequestsWaitLimit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(kPendingRequestsWaitStep * 1000)));
        waited += kPendingRequestsWaitStep;
    }
    bool drained = !client.hasPendingOperations();
    if (!drained) HXLog("requests still pending after %.2f s; going on", waited);
    return drained;
}

void HXApplicationTaskManager::logoutFinish() {
    auto app = UIApplication::sharedApplication();
    auto& settings = HXSettingsManager::sharedSettings();
    auto user = settings.user();
    // Taken before resetSettings clears the user; the fresh user created below gets it, so the
    // address survives the logout.
    std::optional<std::string> email = user ? user->emailAddress() : std::nullopt;
    onMainQueue([] { HXTracker::logEvent("Log_Out"); });
    if (auto proximity = HXGroupMembersManager::sharedManager().bluetoothProximityManager()) proximity->stopBroadcasting();
    // Touches are ignored while the store is replaced; every path to the end has to pass
    // endIgnoringInteractionEvents, so an early return must not be added in between.
    app->beginIgnoringInteractionEvents();
    HXEmojiManager::sharedEmoji().clearEverything();
    settings.resetSettings();
    // The connection is stopped and the requests are drained before the database goes, because a
    // late message or answer would otherwise be merged into a store that is being destroyed.
    HXChatClient::sharedClient()->stop();
    waitForPendingRequests();
    auto& data = HXDataManager::sharedInstance();
    data.destroyDatabase();
    // Asking for the main context directly after the destroy has a store in place before bootstrap
    // builds screens that read from it.
    data.mainContext();
    auto fresh = HXDeviceUser::create();
    fresh->setEmailAddress(email);
    settings.setUser(fresh);
    settings.saveSettings();
    HXViewManager::sharedManager().bootstrap();
    app->endIgnoringInteractionEvents();
    logoutFinishes_.fetch_add(1);
    // Cleared last: until then another logout() returns at once and registerForRemoteNotifications
    // refuses to register.
    loggingOut_ = false;
    HXLog("logged out");
}

void HXApplicationTaskManager::countRepair(const std::string& name) {
    std::lock_guard<std::mutex> guard(mutex_);
    ++repairRuns_[name];
}

std::uint64_t HXApplicationTaskManager::repairRunCount(const std::string& name) const {
    std::lock_guard<std::mutex> guard(mutex_);
    // A lookup instead of operator[], which would add an entry and does not compile on a const
    // map; a repair that never ran gives 0.
    auto it = repairRuns_.find(name);
    return it == repairRuns_.end() ? 0 : it->second;
}

void HXApplicationTaskManager::resetEmojiCacheWithAlert(bool showAlert) {
    auto me = self();
    onMainQueue([me, showAlert] {
        auto alert = showAlert ? HXAlertView::showGenericWorkingMessage() : nullptr;
        auto& emoji = HXEmojiManager::sharedEmoji();
        // The catalogue is requested again only after everything was cleared, so its answer is not
        // wiped by this reset.
        emoji.clearEverything();
        me->countRepair("emoji");
        if (alert) alert->replaceMessageWithImageAndHideAfter("\xEE\x80\x8E", nullptr, 2.0);
        emoji.getAvailablePowerupsWithBlockFailure(
            [](const nlohmann::json& powerups) { HXLog("got %d powerups", static_cast<int>(powerups.size())); }, nullptr);
    });
}

void HXApplicationTaskManager::resetImageCacheWithAlert(bool showAlert) {
    auto me = self();
    onMainQueue([me, showAlert] {
        // The alert is null when none was asked for, as in the silent repairs, so each later use
        // tests it.
        auto alert = showAlert ? HXAlertView::showGenericWorkingMessage() : nullptr;
        HXCache::sharedCache().clearAllCachedImages();
        me->countRepair("images");
        if (alert) alert->replaceWithSuccessMessageAndHideAfter("", 2.0);
    });
}

void HXApplicationTaskManager::setResetCoreDataHandler(std::function<void(bool)> handler) {
    std::lock_guard<std::mutex> guard(mutex_);
    resetHandler_ = std::move(handler);
}

void HXApplicationTaskManager::resetCoreDataWithAlert(bool showAlert) {
    resetRequests_.fetch_add(1);
    std::function<void(bool)> handler;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Copied under the lock and called outside it, so a handler may call methods of this
        // object that take the same lock.
        handler = resetHandler_;
    }
    if (handler) {
        handler(showAlert);
        return;
    }
    // Requests that arrive while a rebuild is queued or running (every failed fetch of one
    // episode asks) join it: one rebuild per episode.
    if (resetPending_.exchange(true)) return;
    auto me = self();
    onMainQueue([me, showAlert] {
        auto alert = showAlert ? HXAlertView::showGenericWorkingMessage() : nullptr;
        me->rebuildStore();
        // Released only after the rebuild, on the main queue: requests made meanwhile are dropped
        // along with their alert wish, and the next one after it starts a new rebuild.
        me->resetPending_ = false;
        if (alert) alert->replaceWithSuccessMessageAndHideAfter("", 2.0);
        me->noticeStoreOpenError();
    });
}

bool HXApplicationTaskManager::noticeStoreOpenError() {
    auto error = HXDataManager::sharedInstance().storeOpenError();
    if (!error) return false;
    HXLog("the store cannot be opened: %s", error->description().c_str());
    auto show = [] {
        // The opening error can be noticed repeatedly; while a box is on screen no second one is
        // stacked on it.
        if (HXAlertView::isBoxOnScreen()) return;
        HXAlertView::showAlertMessageWithImageAndHideAfter(NSLocalizedString("store-open-error-message"), nullptr, 4.0);
    };
    // Shows the message directly on the main thread and queues it otherwise. The result tells that
    // an error exists, even when the message was held back.
    if (NSThread::isMainThread()) show();
    else DispatchQueue::main().async(show);
    return true;
}

void HXApplicationTaskManager::rebuildStore() {
    // The order is fixed: stop the connection, drain the requests, read what must survive, and
    // only then destroy the database. Reading earlier could miss messages that a last answer still
    // changes.
    HXChatClient::sharedClient()->stop();
    waitForPendingRequests();
    auto& data = HXDataManager::sharedInstance();
    // Read while the old store still holds the conversation; bringBackConversation uses the time
    // to know how far back to page.
    const auto shown = conversationOnScreen();
    // Messages the service never got exist nowhere else: they go into the new store.
    const auto unsent = HXUnsentMessageRescue::setAside();
    // On disk too before the old store goes: a kill before the restore's save loses nothing.
    HXUnsentMessageRescue::keep(unsent);
    data.destroyDatabase();
    data.mainContext();
    // The restored pending messages are sent again (an attempt in flight during the rebuild
    // applied its answer to the old store).
    bool saved = false;
    const size_t restored = HXUnsentMessageRescue::restore(unsent, &saved);
    // The copy on disk goes only when the new store reports that it was saved; otherwise it stays,
    // and the unsent messages are still not lost.
    if (saved) HXUnsentMessageRescue::forget();
    // Runs after the restore, since it works on the pending messages found in the new store; with
    // nothing restored there is nothing to send.
    if (restored > 0) HXSendMessageOperation::respawnPendingMessagesOrMarkAsError();
    HXViewManager::sharedManager().bootstrap();
    countRepair("store");
    if (isSignedIn()) {
        scheduleAllThePostLoginRegistrationStuff();
        // After bootstrap and the login work, because it checks whether a chat is already in the
        // centre and its requests need the client running for the signed-in user.
        if (shown) bringBackConversation(*shown);
    }
}

void HXApplicationTaskManager::unhideChatsWithAlert(bool showAlert) {
    auto me = self();
    onMainQueue([me, showAlert] {
        std::shared_ptr<HXAlertView> alert = showAlert ? HXAlertView::showGenericWorkingMessage() : nullptr;
        HXBackgroundManager::sharedManager()->runBackgroundBlock([me, alert] {
            auto& data = HXDataManager::sharedInstance();
            for (const auto& object : data.allHiddenChats()) {
                // The list holds general store objects; those that are not chats are skipped.
                if (auto chat = std::dynamic_pointer_cast<HXChat>(object)) {
                    chat->setHiddenValue(false);
                    // Both values are set: a chat that is no longer hidden but not marked for the
                    // inbox would still be missing from the list.
                    chat->setShowInInboxValue(true);
                }
            }
            // One save covers all the chats, and the alert reports success only after it.
            data.save();
            me->countRepair("unhide");
            if (alert) onMainQueue([alert] { alert->replaceWithSuccessMessageAndHideAfter("", 2.0); });
        });
    });
}

// ---------------------------------------------------------------------------------------------
// Tests

void HXApplicationTaskManager::flushBackgroundThread() {
    // Queues an empty job and waits for it, so jobs handed to the thread earlier have run when
    // this returns. Delayed calls that are not due yet are not waited for.
    performOnThread(HXBackgroundManager::backgroundRunLoopThread(), [] {}, true);
}

void HXApplicationTaskManager::resetForTesting() {
    auto& m = sharedManager();
    // Cancels all delayed calls of the manager and waits for that first, so none of them fires
    // into the values being reset.
    performOnThread(
        HXBackgroundManager::backgroundRunLoopThread(), [&m] { cancelPreviousPerformRequests(&m); }, true);
    m.resetRequests_ = 0;
    m.resetPending_ = false;
    // The two setters take mutex_ themselves, so they have to run before the guard below;
    // std::mutex is not recursive and the thread would block on itself.
    m.setResetCoreDataHandler(nullptr);
    m.setLastInboxRefreshCompletionHandler(nullptr);
    m.hasFullRefreshedDMIndex_ = false;
    m.hasFullRefreshedGroupsIndex_ = false;
    m.inboxRetriesThisSession_ = 0;
    m.isPromptingForRating_ = false;
    m.loggingOut_ = false;
    m.lazyStartupRuns_ = 0;
    m.unreadRuns_ = 0;
    m.inboxRuns_ = 0;
    m.logoutFinishes_ = 0;
    std::lock_guard<std::mutex> guard(m.mutex_);
    m.pushRetryDelay_ = kPushRegistrationRetryDelay;
    m.repairRuns_.clear();
    m.pendingCatchUpSince_.reset();
}
