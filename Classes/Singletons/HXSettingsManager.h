/*
 * Keeps the client's settings as plain fields and lets callers reach them through accessors that
 * hold one mutex. The HX_SETTING macro stamps out the simple getter and setter pairs, whose
 * getters return copies, so a value a caller keeps doesn't change under it. The unread news flag
 * is written by hand, since its setter also notifies observers. A new object starts from the
 * initialisers beside the fields: switches off, dates absent, JSON caches as empty objects.
 * HXTracker reads the user, the device id and two kill switches from here, and stores its session
 * dates here between launches and foreground changes.
 */
#pragma once
// The session and settings of the client: the API token and the install's device id (in the
// keychain), the signed-in user's profile, the push registration id, the sync switches, the kill
// switches the service sends, the cached news page and a few per-conversation values. Every other
// part asks it whether a user is signed in. Fields are guarded by one lock, so any thread may read
// them while the main thread writes.

#include "Classes/Singletons/HXDeviceUser.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/NSKeyValueObserving.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

inline constexpr const char* kHXNewsUpdate = "kHXNewsUpdate";

// Key-value observable for "newsUnread" (the conversation list tints its news button by it).
class HXSettingsManager : public NSKeyValueObservable {
public:
    static HXSettingsManager& sharedSettings();
    // sharedSettings() returns a reference, and this operator lets callers write
    // sharedSettings()->token() as well as sharedSettings().token(). It returns this, so the arrow
    // form needs no null check.
    HXSettingsManager* operator->() { return this; }
    // Tests: a fresh object, as at process start.
    static void resetSharedSettingsForTesting();

    void loadFromCache();
    void saveSettings();
    void resetSettings();
    static std::string keychainServiceName() { return "huxlo"; }

    void setToken(const std::string& token);
    void resetToken();
    // Unlike deviceId(), this has no nullopt to return: the field behind it starts as an empty
    // string.
    std::string token() const;
    void setDeviceId(const std::string& deviceId);
    void setDeviceIdSaveToKeychain(const std::string& deviceId, bool saveToKeychain);
    std::optional<std::string> deviceId() const;

    // Unsent composer text per conversation: the group id, or "user-<id>".
    void setPendingLineForGroupId(const std::string& line, const std::string& groupId);
    void clearPendingLineForGroupId(const std::string& groupId);
    std::optional<std::string> pendingLineForGroupId(const std::string& groupId) const;
    void setPendingLineForUserId(const std::string& line, const std::string& userId);
    void clearPendingLineForUserId(const std::string& userId);
    std::optional<std::string> pendingLineForUserId(const std::string& userId) const;
    // The prefix keeps the two kinds of conversation apart: user "42" becomes "user-42", which
    // can't collide with a group whose id is "42".
    static std::string pendingCacheIdForUserId(const std::string& userId) { return "user-" + userId; }

    // Partner-application callbacks per group id.
    void setClientCallbackWithTitleForGroupId(const std::string& url, const std::optional<std::string>& title,
                                              const std::string& groupId);
    bool hasCallbackForGroupId(const std::string& groupId) const;
    std::optional<std::string> callBackUrlForGroupId(const std::string& groupId) const;
    // Returns a plain string although the setter accepts a missing title, so ask
    // hasCallbackForGroupId whether a callback exists at all.
    std::string callBackTitleForGroupId(const std::string& groupId) const;

    void updateNewsFeedHTMLWithDictionary(const nlohmann::json& dictionary);

    // The user id is part of the key, so two accounts on one device keep separate choices: user
    // "42" gets "syncContactsToServer_42".
    static std::string defaultsKeyForSyncContactsToServerForUserId(const std::string& userId) {
        return "syncContactsToServer_" + userId;
    }
    // Needed beside the getter below, because a bool alone can't tell a stored false from nothing
    // stored.
    bool hasCachedSyncContactsToServerSettingForUserId(const std::string& userId) const;
    bool cachedSyncContactsToServerSettingForUserId(const std::string& userId) const;

    void setMediaSearchTabType(std::int64_t type);
    std::int64_t mediaSearchTabType() const;

    bool isDueToUploadFullAddressBook() const;
    bool smsTimerIsActive() const;
    bool userIsLoggedIn() const;
    bool userHasBeenLoadedOnce() const;

    std::shared_ptr<HXDeviceUser> user() const;
    void setUser(std::shared_ptr<HXDeviceUser> user);

// The getter's name with an underscore added must be the field's name, so HX_SETTING(bool,
// presenterMode, ...) needs presenterMode_. The setter changes only the field: it writes nothing
// to storage and tells no observer. Each call locks by itself, so reading a JSON cache, editing
// the copy and setting it back is not one atomic step, and a write by another thread in between
// would be lost.
#define HX_SETTING(Type, getter, setter)           \
    Type getter() const {                          \
        std::lock_guard<std::mutex> guard(mutex_); \
        return getter##_;                          \
    }                                              \
    void setter(Type value) {                      \
        std::lock_guard<std::mutex> guard(mutex_); \
        getter##_ = std::move(value);              \
    }
    HX_SETTING(bool, neverShowGroupConfirm, setNeverShowGroupConfirm)
    HX_SETTING(bool, neverShowAddMemberConfirm, setNeverShowAddMemberConfirm)
    HX_SETTING(bool, hasEnteredNumber, setHasEnteredNumber)
    HX_SETTING(bool, syncGroupsToAddressbook, setSyncGroupsToAddressbook)
    HX_SETTING(bool, syncContactsToServer, setSyncContactsToServer)
    HX_SETTING(bool, hideTipInNewGroup, setHideTipInNewGroup)
    HX_SETTING(bool, hideSuggestedGroups, setHideSuggestedGroups)
    HX_SETTING(bool, presenterMode, setPresenterMode)
    HX_SETTING(bool, galleryKillSwitch, setGalleryKillSwitch)
    HX_SETTING(bool, sampledAnalyticsKillSwitch, setSampledAnalyticsKillSwitch)
    HX_SETTING(bool, sampledAnalyticsAdminKillSwitch, setSampledAnalyticsAdminKillSwitch)
    HX_SETTING(bool, autostartDMsNewUserKillSwitch, setAutostartDMsNewUserKillSwitch)
    HX_SETTING(bool, autostartDMsExistingUserKillSwitch, setAutostartDMsExistingUserKillSwitch)
    HX_SETTING(bool, destroyedPushRegOnServer, setDestroyedPushRegOnServer)
    HX_SETTING(std::optional<std::string>, apnsId, setApnsId)
    HX_SETTING(std::optional<std::string>, cachedNewsFeedHTML, setCachedNewsFeedHTML)
    HX_SETTING(std::optional<Date>, sessionStartDate, setSessionStartDate)
    HX_SETTING(std::optional<Date>, sessionEndDate, setSessionEndDate)
    HX_SETTING(std::optional<Date>, lastUpdatedNewsFeed, setLastUpdatedNewsFeed)
    HX_SETTING(std::optional<Date>, lastUploadedFullAddressBook, setLastUploadedFullAddressBook)
    HX_SETTING(std::optional<Date>, autostartDMsNewUserKillSwitchDate, setAutostartDMsNewUserKillSwitchDate)
    HX_SETTING(std::optional<Date>, smsTimerExpirationDate, setSmsTimerExpirationDate)
    HX_SETTING(nlohmann::json, cachedPendingLines, setCachedPendingLines)
    HX_SETTING(nlohmann::json, cachedCallbacks, setCachedCallbacks)
#undef HX_SETTING
    bool newsUnread() const {
        // The mutex is not recursive. An observer of "newsUnread" may well call this getter, and
        // would deadlock if it were notified while the setter still held the lock.
        std::lock_guard<std::mutex> guard(mutex_);
        return newsUnread_;
    }
    // Observers of "newsUnread" hear of a change on the changing thread, after the lock is released.
    void setNewsUnread(bool value);

    HXSettingsManager();

private:
    // Friendship gives this struct the private fields directly, past the locking accessors, so
    // code that uses it must hold mutex_ itself.
    friend struct HXSettingsManagerBoolTable;
    // Expects an id already in cache form, so a user id has to go through pendingCacheIdForUserId
    // first. The optional line can express "no text", which the public setters can't.
    void setPendingLineForCacheId(const std::optional<std::string>& line, const std::string& cacheId);

    // Mutable because the const getters lock it too. A method that already holds it must use the
    // fields directly, as calling a getter would lock it twice.
    mutable std::mutex mutex_;
    bool neverShowGroupConfirm_ = false;
    bool neverShowAddMemberConfirm_ = false;
    bool hasEnteredNumber_ = false;
    bool syncGroupsToAddressbook_ = false;
    bool syncContactsToServer_ = false;
    bool hideTipInNewGroup_ = false;
    bool hideSuggestedGroups_ = false;
    bool presenterMode_ = false;
    bool galleryKillSwitch_ = false;
    // While this is false, HXTracker may start sampled analytics for installs whose lottery number
    // wins; the admin switch below is tested separately, for admin users.
    bool sampledAnalyticsKillSwitch_ = false;
    bool sampledAnalyticsAdminKillSwitch_ = false;
    bool autostartDMsNewUserKillSwitch_ = false;
    bool autostartDMsExistingUserKillSwitch_ = false;
    bool destroyedPushRegOnServer_ = false;
    bool newsUnread_ = false;
    std::optional<std::string> apnsId_;
    std::optional<std::string> cachedNewsFeedHTML_;
    std::optional<Date> sessionStartDate_;
    // HXTracker takes a missing end date to mean that a new session begins.
    std::optional<Date> sessionEndDate_;
    std::optional<Date> lastUpdatedNewsFeed_;
    std::optional<Date> lastUploadedFullAddressBook_;
    std::optional<Date> autostartDMsNewUserKillSwitchDate_;
    std::optional<Date> smsTimerExpirationDate_;
    // Set to an object explicitly, because a default-constructed json is null, not an empty map.
    nlohmann::json cachedPendingLines_ = nlohmann::json::object();
    nlohmann::json cachedCallbacks_ = nlohmann::json::object();
    std::int64_t mediaSearchTabType_ = 1;
    std::string token_;
    std::optional<std::string> deviceId_;
    // Starts as a default-constructed user, not as null, but setUser's parameter type admits null,
    // so callers should test the pointer.
    std::shared_ptr<HXDeviceUser> user_ = std::make_shared<HXDeviceUser>();
};
