#pragma once
// The signed-in user's own profile, held in memory by the session store. It reads the service's
// user JSON and writes itself back to a dictionary with the same keys. Every field is read and
// written as one step under the profile's lock, so another thread sees the old or the new value.

#include "Platform/Foundation/Date.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

class HXDeviceUser {
public:
    HXDeviceUser() = default;
    static std::shared_ptr<HXDeviceUser> create() { return std::make_shared<HXDeviceUser>(); }

    // The form fields that describe this device to the service.
    static nlohmann::json deviceInfoToPassToServer();

    void clearFacebookCreds();
    void clearTwitterCreds();
    std::optional<std::string> avatarCacheKey() const;
    std::optional<std::string> previewCacheKey() const;
    std::optional<std::string> previewAvatarUrl() const;
    bool isInternational() const { return international(); }
    std::optional<std::string> prettyInternationalizedNumber() const;
    std::optional<std::string> internationalizedNumber() const;
    static std::optional<Date> safeSetDateFromObject(const nlohmann::json& value);

    void updateWithDictionary(const nlohmann::json& dictionary);
    void updateWithDictionaryClearAvatarCacheIfNecessary(const nlohmann::json& dictionary, bool clearAvatarCache);
    nlohmann::json dictionaryRepresentation() const;
    bool hasAnAvatar() const;
    bool isSleeping() const;

    // Dates travel inside dictionaries as {"__date": seconds since 1970}, as the user defaults keep them.
    static nlohmann::json jsonFromDate(const Date& date);
    static std::optional<Date> dateFromJSON(const nlohmann::json& value);

#define HX_DEVICE_USER_FIELD(Type, getter, setter) \
    Type getter() const {                          \
        std::lock_guard<std::mutex> guard(mutex_); \
        return getter##_;                          \
    }                                              \
    void setter(Type value) {                      \
        std::lock_guard<std::mutex> guard(mutex_); \
        getter##_ = std::move(value);              \
    }
    HX_DEVICE_USER_FIELD(std::string, name, setName)
    HX_DEVICE_USER_FIELD(std::string, number, setNumber)
    HX_DEVICE_USER_FIELD(std::optional<std::string>, countryCode, setCountryCode)
    HX_DEVICE_USER_FIELD(std::string, userId, setUserId)
    HX_DEVICE_USER_FIELD(std::optional<std::string>, emailAddress, setEmailAddress)
    HX_DEVICE_USER_FIELD(std::optional<std::string>, avatarUrl, setAvatarUrl)
    HX_DEVICE_USER_FIELD(std::optional<Date>, sleepUntil, setSleepUntil)
    HX_DEVICE_USER_FIELD(std::optional<std::string>, foursquareAccessToken, setFoursquareAccessToken)
    HX_DEVICE_USER_FIELD(std::optional<std::string>, facebookUserId, setFacebookUserId)
    HX_DEVICE_USER_FIELD(std::optional<std::string>, facebookAccessToken, setFacebookAccessToken)
    HX_DEVICE_USER_FIELD(std::optional<Date>, facebookExpiration, setFacebookExpiration)
    HX_DEVICE_USER_FIELD(std::optional<std::string>, twitterUsername, setTwitterUsername)
    HX_DEVICE_USER_FIELD(std::optional<std::string>, twitterAuthToken, setTwitterAuthToken)
    HX_DEVICE_USER_FIELD(std::optional<std::string>, twitterAuthTokenSecret, setTwitterAuthTokenSecret)
    HX_DEVICE_USER_FIELD(bool, smsDisabled, setSmsDisabled)
    HX_DEVICE_USER_FIELD(bool, disableStartedUsingNotification, setDisableStartedUsingNotification)
    HX_DEVICE_USER_FIELD(bool, disableFavoriteNotfication, setDisableFavoriteNotfication)
    HX_DEVICE_USER_FIELD(bool, international, setInternational)
    HX_DEVICE_USER_FIELD(bool, localSMSAvailable, setLocalSMSAvailable)
    HX_DEVICE_USER_FIELD(bool, needsPassword, setNeedsPassword)
    HX_DEVICE_USER_FIELD(bool, readReceiptsDisabled, setReadReceiptsDisabled)
    HX_DEVICE_USER_FIELD(bool, verifiedPhone, setVerifiedPhone)
    HX_DEVICE_USER_FIELD(bool, adminUser, setAdminUser)
    HX_DEVICE_USER_FIELD(bool, loggedInViaNewReg, setLoggedInViaNewReg)
    HX_DEVICE_USER_FIELD(std::optional<Date>, joinDate, setJoinDate)
#undef HX_DEVICE_USER_FIELD

private:
    mutable std::mutex mutex_;
    std::string name_;
    std::string number_;
    std::optional<std::string> countryCode_;
    std::string userId_;
    std::optional<std::string> emailAddress_;
    std::optional<std::string> avatarUrl_;
    std::optional<Date> sleepUntil_;
    std::optional<std::string> foursquareAccessToken_;
    std::optional<std::string> facebookUserId_;
    std::optional<std::string> facebookAccessToken_;
    std::optional<Date> facebookExpiration_;
    std::optional<std::string> twitterUsername_;
    std::optional<std::string> twitterAuthToken_;
    std::optional<std::string> twitterAuthTokenSecret_;
    bool smsDisabled_ = false;
    bool disableStartedUsingNotification_ = false;
    bool disableFavoriteNotfication_ = false;
    bool international_ = false;
    bool localSMSAvailable_ = false;
    bool needsPassword_ = false;
    bool readReceiptsDisabled_ = false;
    bool verifiedPhone_ = false;
    bool adminUser_ = false;
    bool loggedInViaNewReg_ = false;
    std::optional<Date> joinDate_;
};
