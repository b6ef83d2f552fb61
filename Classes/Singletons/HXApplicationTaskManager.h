#pragma once
// The application-wide jobs that belong to no screen: the inbox refresh and its bookkeeping, the
// unread badge, the signed-in user's reload, news, joining a group by link, single refreshes,
// push handling, the delayed start-up and the post-login step, push registration and the badge
// on the service, saving media to the photo library, logout and the repair actions.
//
// Every delayed call of this class is a timer of the background run-loop thread (the push
// registration retry excepted, which is timed on the main queue), and every debounced job cancels
// its pending call before it schedules the next one, so a stream of requests gives one run.

#include "Classes/Network/HXBaseOperationDelegate.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Network/HXSendMessageOperation.h"
#include "Classes/Singletons/HXGroupMembersManager.h"
#include "Platform/UIKit/UIApplicationLifecycle.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class HXBaseOperation;
class UIImage;
class UIImageView;

// Notifications posted here.
inline constexpr const char* kHXStartedInbox = "started_inbox";
inline constexpr const char* kHXFinishedInbox = "finished_inbox";
inline constexpr const char* kHXDeviceUserEvent = "kHXDeviceUserEvent";
inline constexpr const char* kHXStartedAutostart = "started_autostart";

// User-defaults keys read or written by the delayed start-up.
inline constexpr const char* kHXLaunchCheckResetCountKey = "HXLaunchCheckResetCount";
inline constexpr const char* kHXForceUpdateLocalAddressOnceKey = "HXForceUpdateLocalAddressOnceForNewRelationships";
inline constexpr const char* kHXHasBeenAskedAboutRatingKey = "HXHasBeenAskedAboutRating";
inline constexpr const char* kHXTimeLastDidFullRefreshKey = "HXTimeLastDidFullRefresh";
inline constexpr const char* kHXLastClearedCacheImagesDateKey = "lastClearedCacheImagesDate";
inline constexpr const char* kHXUserFlagHasUsedVersion44Key = "kHXUserFlagHasUsedVersion44";
// Settings of addresses outside the service's API: the web site (join pages) and the review page.
inline constexpr const char* kHXWebSiteBaseURLKey = "HXWebSiteBaseURL";
inline constexpr const char* kHXWebSiteBaseURLDefault = "https://huxlo.com";
inline constexpr const char* kHXAppReviewURLKey = "HXAppReviewURL";
inline constexpr const char* kHXAppReviewURLDefault = "https://apps.example.invalid/huxlo/review";

class HXApplicationTaskManager : public HXBaseOperationDelegate,
                                 public std::enable_shared_from_this<HXApplicationTaskManager> {
public:
    using Block = std::function<void()>;
    using FetchCompletion = std::function<void(UIBackgroundFetchResult)>;

    // Timers (seconds).
    static constexpr double kUnreadBadgeDelay = 10.0;
    static constexpr double kInboxLeisureDelay = 2.0;
    static constexpr double kInAppPushDelay = 2.0;
    static constexpr double kLazyStartupDelay = 10.0;
    static constexpr double kLazyStartupDelayWideScreen = 3.0;
    static constexpr int kMaxInboxRetriesPerSession = 5;
    // A catch-up reaches this far before the last delivery the real-time client had: what the
    // device's clock and the service's may differ by, as for the full-refresh mark.
    static constexpr double kCatchUpClockMargin = 300.0;
    // Push registration retries wait 10 s, then twice as long after each failure, up to 15 min.
    static constexpr double kPushRegistrationRetryDelay = 10.0;
    static constexpr double kPushRegistrationRetryMaxDelay = 900.0;
    // Logout and the store rebuild wait at most this long for cancelled requests to end.
    static constexpr double kPendingRequestsWaitLimit = 5.0;
    static constexpr double kPendingRequestsWaitStep = 0.25;

    static HXApplicationTaskManager& sharedManager();
    HXApplicationTaskManager();
    ~HXApplicationTaskManager() override;

    // ---- the user, unread badge, inbox ----
    void updateUser();
    void updateUnreadRightNow();
    void updateUnreadBackgroundThread();
    void updateUnread();
    void finishedOperation(HXBaseOperation& operation) override;
    bool hasFullRefreshedInbox() const;
    void updateInboxRightNow();
    // The inbox refresh after a gap in the real-time connection: the same refresh, which also
    // fetches the newest messages of every conversation active since `since` (seconds since
    // 1970), paging the inbox newest first until a conversation older than that.
    void catchUpInboxSince(double since);
    void updateInboxAtYourLeisure();
    void updateNews();
    void updateNewsWithDelegate(std::weak_ptr<HXBaseOperationDelegate> delegate);
    void joinGroupWithJoinToken(const std::string& groupId, const std::string& joinToken);
    void updateGroupAndCompletionBlock(const std::string& groupId, Block completion);
    void updateGroup(const std::string& groupId) { updateGroupAndCompletionBlock(groupId, nullptr); }
    void updateMessagesForGroupAndCompletionBlock(const std::string& groupId, Block completion);
    void updateMessagesForGroup(const std::string& groupId) { updateMessagesForGroupAndCompletionBlock(groupId, nullptr); }
    void updateMessagesForUserAndCompletionBlock(const std::string& userId, Block completion);
    void updateMessagesForUser(const std::string& userId) { updateMessagesForUserAndCompletionBlock(userId, nullptr); }
    void deleteOldMessages();
    void deleteInvalidGroups();
    void deleteIBeaconRandos();

    // ---- saving media to the photo library ----
    void saveImageToCameraRollFromImageView(const std::shared_ptr<UIImageView>& imageView);
    void saveImageToCameraRoll(const std::shared_ptr<UIImage>& image);
    void saveImageToZoderevPhotoAlbum(const std::shared_ptr<UIImage>& image);
    void saveGIFImageData(const std::string& data);
    using ProgressBlock = std::function<void(double fraction)>;
    // The error is none on success; else (domain, code, description).
    struct SaveError {
        std::string domain;
        int code = 0;
        std::string description;
    };
    using SaveCompletion = std::function<void(const std::optional<SaveError>& error)>;
    // The largest video saved from a link (the largest the client sends).
    static constexpr std::int64_t kMaximumSavedVideoBytes = 512ll * 1024 * 1024;
    void saveVideoToCameraRollWithProgressBlockCompletionBlock(const std::string& url, ProgressBlock progress,
                                                               SaveCompletion completion);

    // ---- push registration and badge ----
    void handlePushRegistrationFailure();
    void handleAPNSToken(const std::optional<std::string>& registrationId);
    void updateBadgeCountOnServer(std::int64_t count);
    // Asks the platform for a registration of badge, sound and alert (on the main thread).
    void registerForRemoteNotifications();

    // ---- pushes and fetches ----
    void handleInAppPushDictionaryDelayed(const nlohmann::json& dictionary);
    void handleInAppPushDictionaryBackground(const nlohmann::json& dictionary);
    void handleLaunchPushDictionary(const nlohmann::json& dictionary);
    void handleBackgroundPushDictionaryFetchCompletionHandler(const nlohmann::json& dictionary, FetchCompletion completion);
    void handlePushDictionaryLaunching(const nlohmann::json& dictionary, bool launching);
    void handleBackgroundFetchWithCompletionHandler(FetchCompletion completion);

    // ---- delayed start-up ----
    // Points the network layer's requests (message pages, group and inbox refreshes, analytics
    // events, the removed-from-group screens, background tasks of the prune) at this manager and
    // the application's services. Called once at launch.
    static void installApplicationHandlers();
    void lazyStartupDelayed();
    void lazyStartup();
    void cancelLazyStartup();
    void scheduleLazyStartup();
    void scheduleAllThePostLoginRegistrationStuff();
    void appBecameActive();

    // ---- logout, reset, repair ----
    void promptAboutRating();
    void resetApp();
    void handleMaxBadResponses(const nlohmann::json& userInfo);
    void logout();
    void resetEmojiCacheWithAlert(bool showAlert);
    void resetImageCacheWithAlert(bool showAlert);
    // Asks for the store to be stopped, destroyed and made again; with the flag, the user is told.
    // Callable from any thread: the work is queued to the main queue.
    void resetCoreDataWithAlert(bool showAlert);
    // When the store could not be opened (`HXDataManager::storeOpenError`), tells the user in a
    // notice and answers true; false when the store is open.
    bool noticeStoreOpenError();
    void unhideChatsWithAlert(bool showAlert);

    // ---- the jobs of the managers, under the task manager's names ----
    // Each forwards to the manager that does the work (and keeps its state), so the state has
    // one home.
    void maybeAutoFillChatsWithRelationships();
    void checkNeedsAutoFillWithBlock(std::function<void(bool)> block);
    void autoFillChatsWithRelationships();
    void updateLocalAddressbookFullRefresh(bool fullRefresh);
    void syncTheseChatsToAddressbook(const std::vector<std::string>& chatIds);
    void syncAllGroupsToAddressbook();
    void removeAllGroupsFromAddressbook();
    void markAllContactsUploaded();
    void syncContactsToServer();
    void processContactsImportBatchWithDelay(const std::string& batchId, double delay);
    void promptAboutSyncingContactsToServer();
    void syncAddressBookIfNeeded();
    void createInstallationWithDictionary(const nlohmann::json& record);
    void updateInstallationWithDictionary(const nlohmann::json& record);
    void makeSureInstallationOnTheServerIsUpToDate();
    void updateKillSwitchesWithBlock(std::function<void()> block);
    void updateKillSwitches();
    void checkServerConfig();
    void startAGroup();
    static nlohmann::json contactsAsJSONForMultipleAddForGroupId(const std::vector<HXGroupMembersManager::PickedItem>& items,
                                                                 const std::string& groupId);
    void addMembersToGroupForContactSelector(const std::vector<HXGroupMembersManager::PickedItem>& items,
                                             const std::shared_ptr<HXGroup>& group,
                                             const std::shared_ptr<UIViewController>& contactSelector);
    static bool sanityCheckAppInfoForProximityTypeError(const nlohmann::json& infoDictionary, std::int64_t kind,
                                                        std::optional<HXGroupMembersManager::ProximityError>* error);
    std::shared_ptr<HXBluetoothProximityManager> bluetoothProximityManager();
    void updateRelationshipsSince(const std::optional<std::string>& since);
    void updateRecentRelationships();

    // ---- properties ----
    // Those of the jobs above read their manager's state.
    bool isPromptingForContacts() const;
    bool isPromptingForRating() const { return isPromptingForRating_.load(); }
    bool isLoadingAutostartDMs() const;
    std::int64_t bluetoothProximityType() const;
    bool serverContactsNeedsSync() const;
    void setServerContactsNeedsSync(bool v);
    bool addressBookGroupsNeedsSync() const;
    void setAddressBookGroupsNeedsSync(bool v);
    unsigned inboxRetriesThisSession() const { return inboxRetriesThisSession_.load(); }
    bool hasFullRefreshedGroupsIndex() const { return hasFullRefreshedGroupsIndex_.load(); }
    bool hasFullRefreshedDMIndex() const { return hasFullRefreshedDMIndex_.load(); }
    void setLastInboxRefreshCompletionHandler(Block handler);
    bool hasLastInboxRefreshCompletionHandler() const;
    bool isLoggingOut() const { return loggingOut_.load(); }
    double currentPushRegistrationRetryDelay() const;

    // ---- test hooks ----
    std::uint64_t resetCoreDataRequestCount() const { return resetRequests_.load(); }
    // With a handler set, a store reset request goes to it instead of rebuilding the store.
    void setResetCoreDataHandler(std::function<void(bool)> handler);
    // How many times each job ran (for the debounce tests).
    std::uint64_t lazyStartupRunCount() const { return lazyStartupRuns_.load(); }
    std::uint64_t unreadUpdateRunCount() const { return unreadRuns_.load(); }
    std::uint64_t inboxRefreshRunCount() const { return inboxRuns_.load(); }
    std::uint64_t logoutFinishCount() const { return logoutFinishes_.load(); }
    std::uint64_t repairRunCount(const std::string& name) const;
    // Waits until the background run-loop thread has run everything handed to it so far.
    static void flushBackgroundThread();
    static void resetForTesting();

private:
    // The inbox refresh, catching up since the given time when there is one.
    void startInboxRefresh(std::optional<double> catchUpSince);
    void logoutFinish();
    bool waitForPendingRequests();
    void rebuildStore();
    void runInAppPushCheck(const nlohmann::json& dictionary);
    std::shared_ptr<HXApplicationTaskManager> self();
    void countRepair(const std::string& name);

    std::atomic<bool> hasFullRefreshedDMIndex_{false};
    std::atomic<bool> hasFullRefreshedGroupsIndex_{false};
    mutable std::mutex mutex_;
    Block lastInboxRefreshCompletionHandler_;
    // The start of a catch-up whose first page failed, for the next inbox refresh (guarded by mutex_).
    std::optional<double> pendingCatchUpSince_;
    std::atomic<unsigned> inboxRetriesThisSession_{0};
    std::atomic<bool> isPromptingForRating_{false};

    std::atomic<bool> loggingOut_{false};
    double pushRetryDelay_ = kPushRegistrationRetryDelay;  // guarded by mutex_
    std::atomic<std::uint64_t> resetRequests_{0};
    std::atomic<bool> resetPending_{false};
    std::function<void(bool)> resetHandler_;  // guarded by mutex_
    std::atomic<std::uint64_t> lazyStartupRuns_{0};
    std::atomic<std::uint64_t> unreadRuns_{0};
    std::atomic<std::uint64_t> inboxRuns_{0};
    std::atomic<std::uint64_t> logoutFinishes_{0};
    std::map<std::string, std::uint64_t> repairRuns_;  // guarded by mutex_
};
