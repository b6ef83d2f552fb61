/*
 * Turns a JSON dictionary of account data into the user's fields and back, derives phone numbers
 * and image cache keys from those fields, and describes the device for the server. Data enters
 * through the update methods, which pass each value to a setter; dictionaryRepresentation writes
 * the same keys, so its output can be fed back to an update. JSON has no date type, so dates are
 * written as a small tagged object, while reading also takes seconds. The mutex guards the
 * credential clears and the full export; it is not recursive, so neither may be called with it
 * held.
 */
#include "Classes/Singletons/HXDeviceUser.h"

#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Singletons/HXTracker.h"
#include "Platform/Foundation/JSONValue.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSDateFormatter.h"
#include "Platform/Foundation/NSLocale.h"
#include "Platform/UIKit/UIDevice.h"

namespace {

// A key holding null counts as absent, so callers treat an explicit null and a missing key alike.
bool isPresent(const nlohmann::json& dictionary, const char* key) {
    auto found = dictionary.find(key);
    return found != dictionary.end() && !found->is_null();
}

const nlohmann::json& valueFor(const nlohmann::json& dictionary, const char* key) {
    return JSONValue::member(dictionary, key);
}

// A value that cannot be turned into text gives an empty string, so callers that need to tell
// absent from empty check isPresent first.
std::string textFor(const nlohmann::json& dictionary, const char* key) {
    return JSONValue::stringValue(valueFor(dictionary, key)).value_or("");
}

bool isDateObject(const nlohmann::json& value) {
    return value.is_object() && value.contains("__date") && value["__date"].is_number();
}

std::optional<Date> parseFacebookExpiration(const std::string& text) {
    // The service writes UTC times in one fixed form; formatters are costly, so keep one per thread.
    thread_local std::unique_ptr<NSDateFormatter> formatter;
    // The quotes in the pattern make T and Z plain letters to match, so Z is not read as a time
    // zone. The formatter therefore needs GMT set on it; without that the text would be taken as
    // local time.
    if (!formatter) {
        formatter = std::make_unique<NSDateFormatter>();
        formatter->setDateFormat("yyyy-MM-dd'T'HH:mm:ss'Z'");
        formatter->setTimeZoneName("GMT");
    }
    return formatter->dateFromString(text);
}

}  // namespace

// Seconds since 1970 are kept as a double, so fractions survive. A date 90.5 seconds after the
// epoch becomes {"__date": 90.5}, which dateFromJSON turns back into the same date.
nlohmann::json HXDeviceUser::jsonFromDate(const Date& date) {
    return nlohmann::json{{"__date", date.timeIntervalSince1970()}};
}

std::optional<Date> HXDeviceUser::dateFromJSON(const nlohmann::json& value) {
    if (isDateObject(value)) {
        return Date::dateWithTimeIntervalSince1970(value["__date"].get<double>());
    }
    return std::nullopt;
}

// Tries the tagged object first, then a number, then a string of digits: 86400 and "86400" both
// give one day after the epoch. Anything else, null and formatted date text included, gives no
// date.
std::optional<Date> HXDeviceUser::safeSetDateFromObject(const nlohmann::json& value) {
    if (auto date = dateFromJSON(value)) {
        return date;
    }
    // Whole seconds are read as 64-bit numbers, so times after 2038 stay right.
    if (value.is_number()) {
        return Date::dateWithTimeIntervalSince1970(static_cast<double>(JSONValue::longLongValue(value)));
    }
    if (value.is_string() && NSStringHXAdditions::isOnlyNumbers(value.get<std::string>())) {
        return Date::dateWithTimeIntervalSince1970(static_cast<double>(JSONValue::longLongValue(value)));
    }
    return std::nullopt;
}

nlohmann::json HXDeviceUser::deviceInfoToPassToServer() {
    auto& settings = HXSettingsManager::sharedSettings();
    std::string deviceId = settings.deviceId().value_or("");
    // A newly made id is saved at once, so that later calls report the same device instead of a
    // new one each time.
    if (deviceId.empty()) {
        deviceId = NSStringHXAdditions::secureRandomDeviceId().value_or("");
        settings.setDeviceIdSaveToKeychain(deviceId, true);
    }
    nlohmann::json info = nlohmann::json::object();
    info["device[device_id]"] = deviceId;
    info["device[os_version]"] = UIDevice::currentDevice()->systemVersion();
    info["device[platform]"] = "iOS";
    info["device[app_version]"] = NSBundle::mainBundle().bundleVersion();
    // Locale, country and language are left out when the system gives none, so the server never
    // receives them as empty text.
    std::string locale = NSLocale::currentLocaleIdentifier();
    if (!locale.empty()) {
        info["device[locale]"] = locale;
    }
    if (auto country = NSLocale::currentCountryCode()) {
        info["device[country]"] = *country;
    }
    std::string language = NSLocale::currentLanguageCode();
    if (!language.empty()) {
        info["device[language]"] = language;
    }
    return info;
}

// All three values go under one lock, so dictionaryRepresentation, which holds the same lock,
// never sees a half-cleared set.
void HXDeviceUser::clearFacebookCreds() {
    std::lock_guard<std::mutex> guard(mutex_);
    facebookUserId_.reset();
    facebookAccessToken_.reset();
    facebookExpiration_.reset();
}

void HXDeviceUser::clearTwitterCreds() {
    std::lock_guard<std::mutex> guard(mutex_);
    twitterUsername_.reset();
    twitterAuthToken_.reset();
    twitterAuthTokenSecret_.reset();
}

// Hashes the avatar form of the address, so a new picture address gives a new key. The address is
// copied once, so the check and the hash use the same value.
std::optional<std::string> HXDeviceUser::avatarCacheKey() const {
    auto url = avatarUrl();
    if (!url) {
        return std::nullopt;
    }
    return NSStringHXAdditions::md5(NSStringHXAdditions::avatarPhotoUrl(*url));
}

std::optional<std::string> HXDeviceUser::previewCacheKey() const {
    auto url = avatarUrl();
    if (!url) {
        return std::nullopt;
    }
    return NSStringHXAdditions::md5(NSStringHXAdditions::previewPhotoUrl(*url));
}

std::optional<std::string> HXDeviceUser::previewAvatarUrl() const {
    auto url = avatarUrl();
    if (!url) {
        return std::nullopt;
    }
    return NSStringHXAdditions::previewPhotoUrl(*url);
}

// Code "44" with number "2079460000" gives "+442079460000". Without a code the number is taken as
// North American, so "2025550143" gives "+12025550143".
std::optional<std::string> HXDeviceUser::internationalizedNumber() const {
    std::string phone = number();
    if (phone.empty()) {
        return std::nullopt;
    }
    auto code = countryCode();
    if (code && !code->empty()) {
        return "+" + *code + phone;
    }
    return "+1" + phone;
}

// Only a code other than "1" takes the first branch, where a number that already starts with a
// plus is returned unchanged. With code "1" or none, the number goes through normalizedPhoneNumber
// instead.
std::optional<std::string> HXDeviceUser::prettyInternationalizedNumber() const {
    std::string phone = number();
    auto code = countryCode();
    if (code && !code->empty() && !phone.empty() && *code != "1") {
        return phone.front() == '+' ? phone : "+" + *code + phone;
    }
    if (phone.empty()) {
        return std::nullopt;
    }
    return NSStringHXAdditions::normalizedPhoneNumber(phone);
}

void HXDeviceUser::updateWithDictionary(const nlohmann::json& dictionary) {
    updateWithDictionaryClearAvatarCacheIfNecessary(dictionary, true);
}

// A missing key does not mean the same for every field. Name, number, id, email, avatar and most
// flags keep their value, but "verified" becomes true and the Twitter and Facebook credentials are
// cleared. A partial dictionary therefore changes more than the keys it holds.
void HXDeviceUser::updateWithDictionaryClearAvatarCacheIfNecessary(const nlohmann::json& dictionary, bool) {
    HXLog("device user update");
    if (!dictionary.is_object()) {
        return;
    }
    if (isPresent(dictionary, "name")) {
        setName(textFor(dictionary, "name"));
    }
    // Must come before the country code step, which may read the code out of the number set here.
    if (isPresent(dictionary, "phone_number")) {
        setNumber(textFor(dictionary, "phone_number"));
    }
    if (isPresent(dictionary, "id")) {
        setUserId(textFor(dictionary, "id"));
    }
    if (valueFor(dictionary, "email").is_string()) {
        setEmailAddress(valueFor(dictionary, "email").get<std::string>());
    }
    if (valueFor(dictionary, "avatar_url").is_string()) {
        // The stored address is already in avatar form, and the export and the cache key apply
        // avatarPhotoUrl again, so that function has to accept its own output.
        setAvatarUrl(NSStringHXAdditions::avatarPhotoUrl(valueFor(dictionary, "avatar_url").get<std::string>()));
    }
    if (isPresent(dictionary, "country_code")) {
        setCountryCode(textFor(dictionary, "country_code"));
    } else {
        // Without a country code, it is taken from a number with a plus and a space: "+44
        // 2079460000" gives "44". The number itself keeps its prefix. "+442079460000" has no space
        // to show where the code ends, so the code held so far stays.
        std::string phone = number();
        if (!phone.empty() && phone.front() == '+' && phone.find(' ') != std::string::npos) {
            std::string first = phone.substr(0, phone.find(' '));
            std::string rest = phone.substr(phone.find(' ') + 1);
            if (!rest.empty()) {
                std::string digits;
                for (char c : first) {
                    if (c != '+') {
                        digits += c;
                    }
                }
                setCountryCode(digits);
            }
        }
    }
    auto flag = [&](const char* key, void (HXDeviceUser::*setter)(bool)) {
        if (isPresent(dictionary, key)) {
            (this->*setter)(JSONValue::boolValue(valueFor(dictionary, key)));
        }
    };
    flag("sms_disabled", &HXDeviceUser::setSmsDisabled);
    setVerifiedPhone(isPresent(dictionary, "verified") ? JSONValue::boolValue(valueFor(dictionary, "verified")) : true);
    flag("local_sms_available", &HXDeviceUser::setLocalSMSAvailable);
    flag("admin", &HXDeviceUser::setAdminUser);
    flag("disable_started_using_notification", &HXDeviceUser::setDisableStartedUsingNotification);
    flag("disable_favorite_notification", &HXDeviceUser::setDisableFavoriteNotfication);
    flag("international", &HXDeviceUser::setInternational);
    flag("needs_password", &HXDeviceUser::setNeedsPassword);
    flag("read_receipts_disabled", &HXDeviceUser::setReadReceiptsDisabled);
    // Both dates are set without a presence check, so a null or unreadable value replaces an
    // earlier date with none.
    setSleepUntil(safeSetDateFromObject(valueFor(dictionary, "sleep_until")));
    setJoinDate(safeSetDateFromObject(valueFor(dictionary, "created_at")));

    // Unlike the other two services, a missing key keeps this token and only an explicit null
    // clears it. The contains check is also needed because indexing a const dictionary with a
    // missing key is undefined.
    if (dictionary.contains("foursquare_access_token")) {
        const auto& token = dictionary["foursquare_access_token"];
        setFoursquareAccessToken(token.is_null() ? std::nullopt : JSONValue::stringValue(token));
    }
    // The token decides for the whole set. When it comes without a secret or username, the earlier
    // ones stay.
    if (!isPresent(dictionary, "twitter_auth_token")) {
        clearTwitterCreds();
    } else {
        setTwitterAuthToken(textFor(dictionary, "twitter_auth_token"));
        if (isPresent(dictionary, "twitter_auth_token_secret")) {
            setTwitterAuthTokenSecret(textFor(dictionary, "twitter_auth_token_secret"));
        }
        if (isPresent(dictionary, "twitter_username")) {
            setTwitterUsername(textFor(dictionary, "twitter_username"));
        }
    }
    if (!isPresent(dictionary, "facebook_access_token")) {
        clearFacebookCreds();
    } else {
        if (isPresent(dictionary, "facebook_user_id")) {
            setFacebookUserId(textFor(dictionary, "facebook_user_id"));
        }
        setFacebookAccessToken(textFor(dictionary, "facebook_access_token"));
        if (isPresent(dictionary, "facebook_expiration_date")) {
            const auto& expiry = dictionary["facebook_expiration_date"];
            // Three forms are read: the tagged object that dictionaryRepresentation writes, digits
            // as seconds, and formatted UTC text. "86400" and "1970-01-02T00:00:00Z" give the same
            // moment.
            if (auto date = dateFromJSON(expiry)) {
                setFacebookExpiration(date);
            } else if (expiry.is_string()) {
                const std::string text = expiry.get<std::string>();
                if (NSStringHXAdditions::isOnlyNumbers(text)) {
                    setFacebookExpiration(safeSetDateFromObject(expiry));
                } else {
                    setFacebookExpiration(parseFacebookExpiration(text));
                }
            }
            // A plain number leaves the expiry as it was.
        }
    }
    // Done last so the tracker gets the id just read, or the one already held when the dictionary
    // has none.
    HXTracker::setUserID(userId());
}

// Reads the fields directly under one lock, so the result is a single consistent state. Empty or
// unset values are left out rather than written as null.
nlohmann::json HXDeviceUser::dictionaryRepresentation() const {
    std::lock_guard<std::mutex> guard(mutex_);
    nlohmann::json out = nlohmann::json::object();
    if (!name_.empty()) {
        out["name"] = name_;
    }
    if (!number_.empty()) {
        out["phone_number"] = number_;
    }
    if (countryCode_) {
        out["country_code"] = *countryCode_;
    }
    if (!userId_.empty()) {
        out["id"] = userId_;
    }
    if (emailAddress_) {
        out["email"] = *emailAddress_;
    }
    if (avatarUrl_) {
        out["avatar_url"] = NSStringHXAdditions::avatarPhotoUrl(*avatarUrl_);
    }
    if (sleepUntil_) {
        out["sleep_until"] = jsonFromDate(*sleepUntil_);
    }
    if (joinDate_) {
        out["created_at"] = jsonFromDate(*joinDate_);
    }
    out["sms_disabled"] = smsDisabled_;
    // Has to be written even when false, because an update reads a missing "verified" as true.
    out["verified"] = verifiedPhone_;
    out["local_sms_available"] = localSMSAvailable_;
    out["disable_started_using_notification"] = disableStartedUsingNotification_;
    out["disable_favorite_notification"] = disableFavoriteNotfication_;
    out["international"] = international_;
    out["needs_password"] = needsPassword_;
    out["read_receipts_disabled"] = readReceiptsDisabled_;
    out["admin"] = adminUser_;
    // A token without an expiry is not written, so reading the result back clears the Facebook
    // credentials.
    if (facebookAccessToken_ && facebookExpiration_) {
        out["facebook_access_token"] = *facebookAccessToken_;
        out["facebook_expiration_date"] = jsonFromDate(*facebookExpiration_);
        if (facebookUserId_) {
            out["facebook_user_id"] = *facebookUserId_;
        }
    }
    // Written only as a complete set of three; otherwise reading the result back clears them all.
    if (twitterUsername_ && twitterAuthToken_ && twitterAuthTokenSecret_) {
        out["twitter_username"] = *twitterUsername_;
        out["twitter_auth_token"] = *twitterAuthToken_;
        out["twitter_auth_token_secret"] = *twitterAuthTokenSecret_;
    }
    if (foursquareAccessToken_) {
        out["foursquare_access_token"] = *foursquareAccessToken_;
    }
    return out;
}

// Searching backwards from position 0 can match only at the start, so this is a prefix test that
// "https" passes too.
bool HXDeviceUser::hasAnAvatar() const {
    auto url = avatarUrl();
    return url && url->rfind("http", 0) == 0;
}

// Compared with the clock on each call, so sleep ends by itself once the time is reached, with no
// need to clear the date.
bool HXDeviceUser::isSleeping() const {
    auto until = sleepUntil();
    return until && *until > Date::now();
}
