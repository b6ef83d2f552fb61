/*
 * Holds the signed-in user, tokens, device id, flags and small caches in memory and keeps them in
 * step with the user defaults and the keychain. loadFromCache fills the object and saveSettings
 * writes it back, both walking one table of flags; several setters save at once. mutex_ guards the
 * fields and is not recursive, and saveSettings takes it, so methods release it before saving,
 * notifying or calling other accessors. Secrets go to the keychain, the rest to the defaults.
 */
#include "Classes/Singletons/HXSettingsManager.h"

#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/System/Keychain.h"

#include <array>
#include <utility>

namespace {

constexpr const char* kTokenAccount = "huxlouser";
constexpr const char* kDeviceIdService = "huxlodeviceid";
constexpr const char* kDeviceIdAccount = "device_id";

// The linked accounts' tokens never go into the defaults: each is a keychain item of its own.
constexpr std::array<const char*, 4> kSecretProfileKeys = {"facebook_access_token", "twitter_auth_token",
                                                           "twitter_auth_token_secret", "foursquare_access_token"};

// Pairs a defaults key with the member it is stored in.
struct BoolSetting {
    const char* key;
    bool HXSettingsManager::*field;
};

std::unique_ptr<HXSettingsManager>& sharedInstance() {
    // Never destroyed: background work may still read the settings while the process exits.
    static auto& instance = *new std::unique_ptr<HXSettingsManager>(std::make_unique<HXSettingsManager>());
    return instance;
}

std::mutex& sharedInstanceMutex() {
    static std::mutex mutex;
    return mutex;
}

NSUserDefaults& defaults() { return NSUserDefaults::standardUserDefaults(); }

// No date removes the key, so an old date doesn't return at the next load.
void storeDate(const std::optional<Date>& date, const char* key) {
    if (date) {
        defaults().setDateForKey(*date, key);
    } else {
        defaults().removeObjectForKey(key);
    }
}

void storeString(const std::optional<std::string>& text, const char* key) {
    if (text) {
        defaults().setObjectForKey(*text, key);
    } else {
        defaults().removeObjectForKey(key);
    }
}

// A value of another type reads as none, the same as a missing key.
std::optional<std::string> loadString(const char* key) {
    auto value = defaults().objectForKey(key);
    if (value.is_string()) {
        return value.get<std::string>();
    }
    return std::nullopt;
}

}  // namespace

// Private fields are named here through a table so that loading and saving stay in step.
struct HXSettingsManagerBoolTable {
    // A flag added here is both loaded and saved. The key is the stored name and may differ from
    // the member's, as "syncContacts" and "newFeedUnread" do; changing a key loses the values
    // already stored under it.
    static const std::array<BoolSetting, 13>& entries() {
        static const std::array<BoolSetting, 13> table = {{
            {"neverShowGroupConfirm", &HXSettingsManager::neverShowGroupConfirm_},
            {"neverShowAddMemberConfirm", &HXSettingsManager::neverShowAddMemberConfirm_},
            {"hasEnteredNumber", &HXSettingsManager::hasEnteredNumber_},
            {"syncContacts", &HXSettingsManager::syncGroupsToAddressbook_},
            {"syncContactsToServer", &HXSettingsManager::syncContactsToServer_},
            {"hideTipInNewGroup", &HXSettingsManager::hideTipInNewGroup_},
            {"hideSuggestedGroups", &HXSettingsManager::hideSuggestedGroups_},
            {"presenterMode", &HXSettingsManager::presenterMode_},
            {"galleryKillSwitch", &HXSettingsManager::galleryKillSwitch_},
            {"sampledAnalyticsKillSwitch", &HXSettingsManager::sampledAnalyticsKillSwitch_},
            {"sampledAnalyticsAdminKillSwitch", &HXSettingsManager::sampledAnalyticsAdminKillSwitch_},
            {"destroyedPushRegOnServer", &HXSettingsManager::destroyedPushRegOnServer_},
            {"newFeedUnread", &HXSettingsManager::newsUnread_},
        }};
        return table;
    }
};

// A new object starts with an empty session, start equal to end, until loadFromCache replaces both
// dates.
HXSettingsManager::HXSettingsManager() {
    Date now = Date::now();
    sessionStartDate_ = now;
    sessionEndDate_ = now;
}

HXSettingsManager& HXSettingsManager::sharedSettings() {
    std::lock_guard<std::mutex> guard(sharedInstanceMutex());
    // Runs once, before the first reference is handed out, and with the instance mutex held. The
    // provider set here calls sharedSettings itself, so it must not be invoked during this set-up
    // or it would wait for that same mutex.
    static bool configured = [] {
        // Lets the items be read while the device is locked, which background work needs.
        Keychain::setAccessibilityType(KeychainAccessibility::Always);
        // Phone numbers typed without a calling code are read in the signed-in user's country.
        NSStringHXAdditions::setSignedInUserCountryCodeProvider([]() -> std::optional<int> {
            // A code that is missing, empty or not purely digits gives none; "44" gives 44.
            auto code = HXSettingsManager::sharedSettings().user()->countryCode();
            if (!code || code->empty() || !NSStringHXAdditions::isOnlyNumbers(*code)) {
                return std::nullopt;
            }
            return static_cast<int>(NSStringHXAdditions::longLongValue(*code));
        });
        return true;
    }();
    (void)configured;
    return *sharedInstance();
}

// Destroys the old object, so references obtained from sharedSettings before this call must not be
// used afterwards.
void HXSettingsManager::resetSharedSettingsForTesting() {
    std::lock_guard<std::mutex> guard(sharedInstanceMutex());
    sharedInstance() = std::make_unique<HXSettingsManager>();
}

// Swaps the value under the lock but reports the change after releasing it, so an observer can
// read the settings. Setting the same value reports nothing.
void HXSettingsManager::setNewsUnread(bool value) {
    bool old;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        old = newsUnread_;
        newsUnread_ = value;
    }
    if (old != value) didChangeValueForKey("newsUnread", old, value);
}

// The order matters: setMediaSearchTabType below calls saveSettings, which writes the whole object
// back. The user, its linked tokens and the fields must be in memory by then, or the stored values
// would be overwritten with blanks.
void HXSettingsManager::loadFromCache() {
    auto storedUser = defaults().dictionaryForKey("user");
    if (storedUser.is_object()) {
        for (const char* key : kSecretProfileKeys) {
            // The linked tokens are put back into the profile before the user is updated. Without
            // them the save further down would find none in the user and delete their keychain
            // items. A token already in the stored profile wins.
            if (!storedUser.contains(key)) {
                if (auto secret = Keychain::passwordForServiceAccount(keychainServiceName(), key)) {
                    storedUser[key] = *secret;
                }
            }
        }
        user()->updateWithDictionaryClearAvatarCacheIfNecessary(storedUser, false);
    }
    {
        // Fields are assigned directly here; accessors that take mutex_ would deadlock inside this
        // block.
        std::lock_guard<std::mutex> guard(mutex_);
        auto pending = defaults().dictionaryForKey("cachedPendingLines");
        if (pending.is_object()) {
            cachedPendingLines_ = pending;
        }
        auto callbacks = defaults().dictionaryForKey("cachedCallbacks");
        if (callbacks.is_object()) {
            cachedCallbacks_ = callbacks;
        }
        for (const auto& entry : HXSettingsManagerBoolTable::entries()) {
            // A key that was never stored reads as false.
            this->*entry.field = defaults().boolForKey(entry.key);
        }
        apnsId_ = loadString("apnsId");
        cachedNewsFeedHTML_ = loadString("cachedNewsFeedHTML");
        lastUpdatedNewsFeed_ = defaults().dateForKey("lastUpdatedNewsFeed");
        lastUploadedFullAddressBook_ = defaults().dateForKey("lastUploadedFullAddressBook");
        smsTimerExpirationDate_ = defaults().dateForKey("smsTimerExpirationDate");
        sessionStartDate_ = defaults().dateForKey("prev_start_date");
        sessionEndDate_ = defaults().dateForKey("prev_end_date");
    }
    // Called outside the lock because it takes mutex_ itself and then saves.
    setMediaSearchTabType(defaults().integerForKey("mediaSearchTabType"));

    // If the keychain has no token, token_ keeps its present value; resetSettings clears it
    // beforehand for this reason.
    if (auto storedToken = Keychain::passwordForServiceAccount(keychainServiceName(), kTokenAccount)) {
        setToken(*storedToken);
    }
    auto storedDeviceId = Keychain::passwordForServiceAccount(kDeviceIdService, kDeviceIdAccount);
    // An empty stored id counts as missing. If the generator gives nothing, an empty id is saved
    // and the next load tries again.
    if (storedDeviceId && !storedDeviceId->empty()) {
        setDeviceId(*storedDeviceId);
    } else {
        setDeviceIdSaveToKeychain(NSStringHXAdditions::secureRandomDeviceId().value_or(""), true);
    }
}

// Must be called without mutex_ held, since user() and the block below take it. The profile is
// stored first, then the fields under one lock, then the signed-in user's own copy of the
// contact-sync flag.
void HXSettingsManager::saveSettings() {
    HXLog("saving settings");
    nlohmann::json profile = user()->dictionaryRepresentation();
    for (const char* key : kSecretProfileKeys) {
        auto found = profile.find(key);
        if (found != profile.end() && found->is_string()) {
            Keychain::setPasswordForServiceAccount(found->get<std::string>(), keychainServiceName(), key);
        } else {
            // A linked account that was removed must lose its keychain item, or loadFromCache
            // would bring the token back.
            Keychain::deletePasswordForServiceAccount(keychainServiceName(), key);
        }
        // Taken out whether or not it was text, so it doesn't reach the defaults written below.
        profile.erase(key);
    }
    defaults().setObjectForKey(profile, "user");

    std::string signedInUserId;
    bool syncToServer = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const auto& entry : HXSettingsManagerBoolTable::entries()) {
            defaults().setBoolForKey(this->*entry.field, entry.key);
        }
        storeString(apnsId_, "apnsId");
        storeString(cachedNewsFeedHTML_, "cachedNewsFeedHTML");
        storeDate(lastUpdatedNewsFeed_, "lastUpdatedNewsFeed");
        storeDate(lastUploadedFullAddressBook_, "lastUploadedFullAddressBook");
        storeDate(smsTimerExpirationDate_, "smsTimerExpirationDate");
        storeDate(sessionStartDate_, "prev_start_date");
        storeDate(sessionEndDate_, "prev_end_date");
        defaults().setIntegerForKey(mediaSearchTabType_, "mediaSearchTabType");
        if (cachedPendingLines_.is_object()) {
            defaults().setObjectForKey(cachedPendingLines_, "cachedPendingLines");
        } else {
            defaults().removeObjectForKey("cachedPendingLines");
        }
        if (cachedCallbacks_.is_object()) {
            defaults().setObjectForKey(cachedCallbacks_, "cachedCallbacks");
        } else {
            defaults().removeObjectForKey("cachedCallbacks");
        }
        // Reads user_ directly because user() would lock mutex_ again. Without a token nothing is
        // recorded for the user, so a signed-out state doesn't overwrite that account's choice.
        if (!token_.empty()) {
            signedInUserId = user_->userId();
            syncToServer = syncContactsToServer_;
        }
    }
    // A user whose id isn't known yet has no key to store the choice under.
    if (!signedInUserId.empty()) {
        defaults().setBoolForKey(syncToServer, defaultsKeyForSyncContactsToServerForUserId(signedInUserId));
    }
    defaults().synchronize();
}

// The token goes first, from both keychain and memory, so the reload finds none and stays signed
// out. The fresh user is set before loading so that the old user's fields don't mix with what is
// read. The device id's keychain item is left alone, so a stored id survives the reset.
void HXSettingsManager::resetSettings() {
    resetToken();
    NSUserDefaults::resetStandardUserDefaults();
    defaults().synchronize();
    setUser(std::make_shared<HXDeviceUser>());
    loadFromCache();
}

void HXSettingsManager::setToken(const std::string& token) {
    HXLog("setting token");
    {
        std::lock_guard<std::mutex> guard(mutex_);
        token_ = token;
    }
    Keychain::setPasswordForServiceAccount(token, keychainServiceName(), kTokenAccount);
}

// Clears the keychain and the memory copy; with the latter empty, userIsLoggedIn turns false.
void HXSettingsManager::resetToken() {
    Keychain::deletePasswordForServiceAccount(keychainServiceName(), kTokenAccount);
    std::lock_guard<std::mutex> guard(mutex_);
    token_.clear();
}

std::string HXSettingsManager::token() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return token_;
}

void HXSettingsManager::setDeviceId(const std::string& deviceId) {
    std::lock_guard<std::mutex> guard(mutex_);
    deviceId_ = deviceId;
}

// Without saveToKeychain the id lasts only as long as this object, and the next load takes the
// stored one.
void HXSettingsManager::setDeviceIdSaveToKeychain(const std::string& deviceId, bool saveToKeychain) {
    setDeviceId(deviceId);
    if (saveToKeychain) {
        Keychain::setPasswordForServiceAccount(deviceId, kDeviceIdService, kDeviceIdAccount);
    }
}

std::optional<std::string> HXSettingsManager::deviceId() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return deviceId_;
}

// Shared by the group and user variants: a text stores the line, none erases it, and erasing an
// unknown id does nothing.
void HXSettingsManager::setPendingLineForCacheId(const std::optional<std::string>& line, const std::string& cacheId) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Indexing by key needs an object, and nothing may have been stored yet.
        if (!cachedPendingLines_.is_object()) {
            cachedPendingLines_ = nlohmann::json::object();
        }
        if (line) {
            cachedPendingLines_[cacheId] = *line;
        } else {
            cachedPendingLines_.erase(cacheId);
        }
    }
    // Saved after the lock is released, because saveSettings takes it again.
    saveSettings();
}

void HXSettingsManager::setPendingLineForGroupId(const std::string& line, const std::string& groupId) {
    setPendingLineForCacheId(line, groupId);
}

void HXSettingsManager::clearPendingLineForGroupId(const std::string& groupId) {
    if (groupId.empty()) {
        return;
    }
    setPendingLineForCacheId(std::nullopt, groupId);
}

std::optional<std::string> HXSettingsManager::pendingLineForGroupId(const std::string& groupId) const {
    std::lock_guard<std::mutex> guard(mutex_);
    // On a value that isn't an object find returns end, so an untouched cache gives none.
    auto found = cachedPendingLines_.find(groupId);
    if (found != cachedPendingLines_.end() && found->is_string()) {
        return found->get<std::string>();
    }
    return std::nullopt;
}

// User lines live in the same map as group lines, under the key that pendingCacheIdForUserId makes
// from the id.
void HXSettingsManager::setPendingLineForUserId(const std::string& line, const std::string& userId) {
    setPendingLineForCacheId(line, pendingCacheIdForUserId(userId));
}

void HXSettingsManager::clearPendingLineForUserId(const std::string& userId) {
    if (userId.empty()) {
        return;
    }
    setPendingLineForCacheId(std::nullopt, pendingCacheIdForUserId(userId));
}

std::optional<std::string> HXSettingsManager::pendingLineForUserId(const std::string& userId) const {
    return pendingLineForGroupId(pendingCacheIdForUserId(userId));
}

void HXSettingsManager::setClientCallbackWithTitleForGroupId(const std::string& url,
                                                             const std::optional<std::string>& title,
                                                             const std::string& groupId) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // The title is left out when there is none, which callBackTitleForGroupId later answers
        // with its general name.
        nlohmann::json entry = {{"url", url}};
        if (title) {
            entry["title"] = *title;
        }
        if (!cachedCallbacks_.is_object()) {
            cachedCallbacks_ = nlohmann::json::object();
        }
        // Replaces the whole entry, so an earlier title doesn't survive a call without one.
        cachedCallbacks_[groupId] = entry;
    }
    saveSettings();
}

bool HXSettingsManager::hasCallbackForGroupId(const std::string& groupId) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return cachedCallbacks_.is_object() && cachedCallbacks_.contains(groupId);
}

std::optional<std::string> HXSettingsManager::callBackUrlForGroupId(const std::string& groupId) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = cachedCallbacks_.find(groupId);
    // Indexing a const object needs the key to exist; setClientCallbackWithTitleForGroupId writes
    // "url" into each entry. The title is optional and therefore tested with contains.
    if (found != cachedCallbacks_.end() && found->is_object() && (*found)["url"].is_string()) {
        return (*found)["url"].get<std::string>();
    }
    return std::nullopt;
}

// The lock covers the lookup only; the localized fallback is fetched after it is released.
std::string HXSettingsManager::callBackTitleForGroupId(const std::string& groupId) const {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        auto found = cachedCallbacks_.find(groupId);
        if (found != cachedCallbacks_.end() && found->is_object() && found->contains("title") &&
            (*found)["title"].is_string()) {
            return (*found)["title"].get<std::string>();
        }
    }
    return NSLocalizedString("partner-application");
}

// Takes the page text and its time independently, so either can be updated without the other.
// Empty text or a time that isn't a number leaves the cached value, and the notification and save
// happen in any case.
void HXSettingsManager::updateNewsFeedHTMLWithDictionary(const nlohmann::json& dictionary) {
    // The conditional makes a copy, whose life the reference extends to the end of the method.
    // Without a "response" it is null and both updates are skipped.
    const auto& response = dictionary.is_object() && dictionary.contains("response") ? dictionary["response"]
                                                                                      : nlohmann::json();
    if (response.is_object()) {
        auto html = response.find("html");
        if (html != response.end() && html->is_string() && !html->get<std::string>().empty()) {
            setCachedNewsFeedHTML(html->get<std::string>());
        }
        auto updated = response.find("last_update_at");
        if (updated != response.end() && updated->is_number()) {
            setLastUpdatedNewsFeed(Date::dateWithTimeIntervalSince1970(updated->get<double>()));
        }
    }
    NSNotificationCenter::defaultCenter().postNotificationName(kHXNewsUpdate);
    saveSettings();
}

// Tells "not stored" from "stored as false", which the bool read below can't.
bool HXSettingsManager::hasCachedSyncContactsToServerSettingForUserId(const std::string& userId) const {
    return !defaults().objectForKey(defaultsKeyForSyncContactsToServerForUserId(userId)).is_null();
}

bool HXSettingsManager::cachedSyncContactsToServerSettingForUserId(const std::string& userId) const {
    return defaults().boolForKey(defaultsKeyForSyncContactsToServerForUserId(userId));
}

void HXSettingsManager::setMediaSearchTabType(std::int64_t type) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        mediaSearchTabType_ = type;
    }
    // Writes out all the settings, not just this one, and loadFromCache relies on that order.
    saveSettings();
}

std::int64_t HXSettingsManager::mediaSearchTabType() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return mediaSearchTabType_;
}

// True when no upload is recorded or at least 86,400 seconds have passed: after 23 h 59 min it is
// false, at exactly 24 h true.
bool HXSettingsManager::isDueToUploadFullAddressBook() const {
    auto last = lastUploadedFullAddressBook();
    return !last || Date::now().timeIntervalSinceDate(*last) >= 24 * 60 * 60;
}

// No date, or one equal to the present moment, counts as expired.
bool HXSettingsManager::smsTimerIsActive() const {
    auto until = smsTimerExpirationDate();
    return until && *until > Date::now();
}

bool HXSettingsManager::userIsLoggedIn() const { return !token().empty(); }

// A token alone isn't enough: the user's id must read as a number above zero, so an id of "0"
// gives false.
bool HXSettingsManager::userHasBeenLoadedOnce() const {
    return userIsLoggedIn() && NSStringHXAdditions::longLongValue(user()->userId()) > 0;
}

// The returned pointer keeps that user alive even if setUser replaces it meanwhile.
std::shared_ptr<HXDeviceUser> HXSettingsManager::user() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return user_;
}

// Null becomes an empty user, because callers such as saveSettings use the result of user()
// without testing it.
void HXSettingsManager::setUser(std::shared_ptr<HXDeviceUser> user) {
    std::lock_guard<std::mutex> guard(mutex_);
    user_ = user ? std::move(user) : std::make_shared<HXDeviceUser>();
}
