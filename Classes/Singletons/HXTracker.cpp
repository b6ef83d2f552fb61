/*
 * Sends the app's events to three analytics sinks. Events on a fixed list go to the people service
 * once it has started; other events go to the usage service, and to the sampled service too if
 * that is running. startup() settles a per-install lottery number first, because that number helps
 * decide whether sampling starts, and then starts the people service. setUserID() tries sampling
 * again, now that a user is known. The session dates live in HXSettingsManager, where the
 * background and foreground handlers move them and the next start reports them.
 */
#include "Classes/Singletons/HXTracker.h"

#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Platform/Foundation/Crypto.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSDateFormatter.h"
#include "Platform/Foundation/NSLocale.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/System/AnalyticsSink.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <mutex>

namespace {
// Guards trackedUserId only; the number and the two flags below are atomics and are read without
// it.
std::mutex trackerMutex;
std::string trackedUserId;
// -1 means that startup() hasn't run yet. It is no winning number, so sampling can't start through
// the lottery before then.
std::atomic<std::int64_t> lottery{-1};
// Set when a session starts and cleared only by resetForTesting(), so the kill switches count at
// the moment of starting and don't end a session already running.
std::atomic<bool> sampledStarted{false};
std::atomic<bool> peopleStarted{false};

// Built-in keys of the services: settings whose defaults are the client's own.
constexpr const char* kUsageSessionKeyDefault = "HX7Q2M4K9T1W3R5Y8P0Z";
constexpr const char* kSampledAppKeyDefault = "a1b2c3d4e5f60718293a4b5-4f0c2b8e-6a1d-4c3e-9b7f-2d5e8a1c0f36";
constexpr const char* kPeopleTokenDefault = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

std::shared_ptr<AnalyticsSink> usage() { return AnalyticsSink::named(HXTracker::kUsageService); }
std::shared_ptr<AnalyticsSink> sampled() { return AnalyticsSink::named(HXTracker::kSampledService); }
std::shared_ptr<AnalyticsSink> people() { return AnalyticsSink::named(HXTracker::kPeopleService); }

// Only a non-empty string overrides the built-in value. A missing key, an empty string or a stored
// number all give the fallback.
std::string setting(const char* key, const char* fallback) {
    auto value = NSUserDefaults::standardUserDefaults().objectForKey(key);
    return value.is_string() && !value.get<std::string>().empty() ? value.get<std::string>() : fallback;
}

// The user's e-mail address, name and phone number never reach an analytics service through an
// event's or a profile's parameters: such entries are taken out before anything is recorded.
bool isPersonalKey(const std::string& key) {
    // Keys are compared in a reduced form, lower case with letters and digits only, so "E-mail",
    // "e_mail" and "EMAIL" all become "email". The casts to unsigned char matter, since isalnum
    // and tolower are undefined for negative values, which bytes of non-ASCII text can be.
    std::string k;
    for (char c : key) {
        if (std::isalnum(static_cast<unsigned char>(c))) k.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    // Entries must be in the reduced form too: "phone_number" here would never match. The whole
    // key has to be equal, so "First Name" is taken out while "Group Size" stays.
    static const char* personal[] = {"email", "emailaddress", "mail", "name", "fullname", "firstname", "lastname",
                                     "nickname", "phone", "phonenumber", "mobile", "rawphonenumber"};
    return std::any_of(std::begin(personal), std::end(personal), [&](const char* p) { return k == p; });
}

// Builds a new object and leaves the caller's as it was: {"Email": "x", "Source": "y"} gives
// {"Source": "y"}. Null, an array or any other non-object gives an empty object, so callers can
// add keys to the result without a type error.
nlohmann::json withoutPersonalData(const nlohmann::json& dictionary) {
    nlohmann::json out = nlohmann::json::object();
    if (!dictionary.is_object()) return out;
    for (auto it = dictionary.begin(); it != dictionary.end(); ++it) {
        if (!isPersonalKey(it.key())) out[it.key()] = it.value();
    }
    return out;
}

std::string language() {
    // The device has one preferred language, its locale's.
    return NSLocale::currentLanguageCode();
}

std::string localeIdentifier() {
    auto identifier = NSLocale::currentLocaleIdentifier();
    return identifier.empty() ? "Unknown Locale" : identifier;
}

nlohmann::json deviceIdValue() {
    auto deviceId = HXSettingsManager::sharedSettings().deviceId();
    // A missing id becomes JSON null, so the key is still present in what is recorded.
    return deviceId ? nlohmann::json(*deviceId) : nlohmann::json();
}

std::string concomitantTime() {
    NSDateFormatter formatter;
    // The pattern as the people service has always been sent it (fractional fields after the minutes).
    formatter.setDateFormat("yyyy-MM-dd'T'HH:mm:SS.SSS'Z'");
    return formatter.stringFromDate(Date::now());
}

// The customer id comes from HXSettingsManager, not from trackedUserId, so the settings must
// already show the user as logged in. At startup there may be no user; the later call through
// setUserID() then supplies the id, and records another session.start.
void startSampledSession() {
    sampledStarted.store(true);
    sampled()->record("session.start", {{"app_key_set", !setting(kHXSampledAnalyticsAppKeyKey, kSampledAppKeyDefault).empty()}});
    auto& settings = HXSettingsManager::sharedSettings();
    if (settings.userIsLoggedIn()) {
        auto user = settings.user();
        if (user && !user->userId().empty()) sampled()->record("customer.id", {{"customer_id", user->userId()}});
    }
}
}  // namespace

// Names are matched exactly, including case, spaces and underscores. Adding one here also takes
// that event away from the usage and sampled services once the people service runs.
const std::vector<std::string>& HXTracker::peopleServiceEvents() {
    static const std::vector<std::string> events = {
        "Start Session", "End Session", "View Welcome Screen", "Facebook Signup", "Facebook Connected",
        "Email Signup", "Phone Number Type", "Send Verification SMS", "Submit Phone Number", "Submit PIN",
        "Start Group", "Nearby User Added", "Nearby User Tapped", "Nearby Users Discovered",
        "Enough permissions for iBeacon", "Show_Attachment_Options", "Media_Search",
        "Media_Search_Seekra_Image_Select", "Media_Search_Seekra_Video_Select", "Media_Search_Giphy_Select",
        "Media_Search_Seekra_Image_Select_Curated", "Media_Search_Seekra_Video_Select_Curated",
        "Media_Search_Giphy_Select_Curated", "Tap_Search_Media"};
    return events;
}

void HXTracker::startup() {
    // Session reports on close and on pause are off.
    usage()->record("session.start", {{"report_on_close", false}, {"report_on_pause", false},
                                      {"session_key_set", !setting(kHXUsageAnalyticsSessionKeyKey, kUsageSessionKeyDefault).empty()}});
    auto& defaults = NSUserDefaults::standardUserDefaults();
    auto stored = defaults.objectForKey(kHXTrackerLotteryNumberKey);
    // A number drawn earlier is kept, so an install stays in or out of the sample from one launch
    // to the next. Anything but an integer causes a new draw.
    if (stored.is_number_integer() || stored.is_number_unsigned()) {
        lottery.store(stored.get<std::int64_t>());
    } else {
        std::uint32_t random = 0;
        if (auto bytes = Crypto::randomBytes(sizeof random); bytes && bytes->size() == sizeof random) {
            // Joins the four bytes with the first as the highest: 1, 2, 3, 4 give 0x01020304, or
            // 16909060, and the remainder by 99 below is 58, which doesn't win.
            for (auto b : *bytes) random = (random << 8) | static_cast<std::uint8_t>(b);
        }
        // The result lies between 0 and 98. If no random bytes could be had, random is still 0,
        // and 0 is stored as a losing number.
        std::int64_t number = static_cast<std::int64_t>(random % 99);
        lottery.store(number);
        defaults.setIntegerForKey(number, kHXTrackerLotteryNumberKey);
        defaults.synchronize();
    }
    // Has to follow the lottery step, since it reads the number just stored.
    startSampledAnalytics();
    startPeopleAnalytics();
}

void HXTracker::startSampledAnalytics() {
    auto& settings = HXSettingsManager::sharedSettings();
    auto user = settings.user();
    bool admin = user && user->adminUser();
    // Each switch closes only its own way in. An admin with number 15 still gets a session when
    // the general switch is on, as long as the admin switch is off.
    if ((didYouWinTheLottery() && !settings.sampledAnalyticsKillSwitch()) ||
        (admin && !settings.sampledAnalyticsAdminKillSwitch())) {
        startSampledSession();
    }
}

void HXTracker::setUserID(const std::string& userId) {
    // An empty id is ignored, so this method can't be used to clear the current user.
    if (userId.empty()) return;
    {
        // The inner block releases the lock before any sink or setting is touched, so trackerMutex
        // is never held during those calls.
        std::lock_guard<std::mutex> guard(trackerMutex);
        trackedUserId = userId;
    }
    usage()->record("user.id", {{"user_id", userId}});
    // Tried again here because the user may be an admin, which startup() couldn't tell if nobody
    // was signed in then.
    startSampledAnalytics();
    setPeopleAnalyticsUserID(userId);
}

std::string HXTracker::currentUserID() {
    std::lock_guard<std::mutex> guard(trackerMutex);
    return trackedUserId;
}

bool HXTracker::didYouWinTheLottery() {
    // Read once, so all five comparisons see the same number. Five of the 99 possible values win,
    // about one install in twenty.
    auto n = lottery.load();
    return n == 4 || n == 8 || n == 15 || n == 16 || n == 24;
}

std::int64_t HXTracker::lotteryNumber() { return lottery.load(); }
bool HXTracker::sampledServiceStarted() { return sampledStarted.load(); }
bool HXTracker::peopleServiceStarted() { return peopleStarted.load(); }

void HXTracker::logEventWithParameters(const std::string& event, const std::optional<nlohmann::json>& parameters) {
    nlohmann::json copy = parameters ? withoutPersonalData(*parameters) : nlohmann::json::object();
    const auto& list = peopleServiceEvents();
    // Until the people service has started, a listed event falls through to the usage service
    // instead of being dropped. After that, "Media_Search" goes to the people service alone,
    // because of the return below.
    if (peopleStarted.load() && std::find(list.begin(), list.end(), event) != list.end()) {
        people()->record("event", {{"event", event}, {"properties", copy}});
        HXLog("%s", event.c_str());
        setPeopleAnalyticsConcomitantPropertiesWithParameters(event, copy);
        return;
    }
    // Added after the filtering and in place of any "Lottery" the caller passed. Events logged
    // before startup() carry -1.
    copy["Lottery"] = lottery.load();
    usage()->record("event", {{"event", event}, {"parameters", copy}});
    if (sampledStarted.load()) sampled()->record("event", {{"event", event}, {"attributes", copy}});
}

void HXTracker::logEvent(const std::string& event) { logEventWithParameters(event, std::nullopt); }

void HXTracker::logEventWithGroupAndParameters(const std::string& event, const std::shared_ptr<HXGroup>& group,
                                               const std::optional<nlohmann::json>& parameters) {
    // Without a group the event is logged bare, and the caller's parameters are not sent.
    if (!group) {
        logEventWithParameters(event, std::nullopt);
        return;
    }
    // Works on a copy, and swaps a non-object for an empty object because adding a key to an array
    // or string would throw. The group values below replace the caller's entries of the same name.
    nlohmann::json values = parameters && parameters->is_object() ? *parameters : nlohmann::json::object();
    values["Group Size"] = group->members().size();
    values["Group ID"] = group->groupId() ? nlohmann::json(*group->groupId()) : nlohmann::json();
    values["Group Type"] = group->groupType() ? nlohmann::json(*group->groupType()) : nlohmann::json();
    logEventWithParameters(event, values);
}

void HXTracker::logEventWithUserAndParameters(const std::string& event, const std::shared_ptr<HXUser>& user,
                                              const std::optional<nlohmann::json>& parameters) {
    if (!user) {
        logEventWithParameters(event, std::nullopt);
        return;
    }
    nlohmann::json values = parameters && parameters->is_object() ? *parameters : nlohmann::json::object();
    // Only the id is taken from the user; a user without one is recorded with null.
    values["User ID"] = user->userId() ? nlohmann::json(*user->userId()) : nlohmann::json();
    logEventWithParameters(event, values);
}

void HXTracker::appDidEnterBackground() {
    // Stored whether or not sampling runs, as appWillEnterForeground() measures the absence from
    // this date.
    HXSettingsManager::sharedSettings().setSessionEndDate(Date::now());
    if (sampledStarted.load()) sampled()->record("session.close");
}

void HXTracker::appWillEnterForeground() {
    auto& settings = HXSettingsManager::sharedSettings();
    auto end = settings.sessionEndDate();
    auto now = Date::now();
    // A short absence continues the session: back after 4 seconds, the dates stay; after 25
    // seconds, or with no end date, both are set to now. Exactly 10 seconds still continues it.
    if (!end || now.timeIntervalSinceDate(*end) > 10.0) {
        settings.setSessionStartDate(now);
        settings.setSessionEndDate(now);
    }
    if (sampledStarted.load()) sampled()->record("session.resume");
}

void HXTracker::appWillTerminate() { appDidEnterBackground(); }

// Unlike appDidEnterBackground(), this leaves the end date alone, so a brief interruption that
// never reaches the background doesn't count as an absence.
void HXTracker::appWillResignActive() {
    if (sampledStarted.load()) sampled()->record("session.close");
}

void HXTracker::appDidBecomeActive() {
    if (sampledStarted.load()) sampled()->record("session.resume");
}

void HXTracker::setPeopleAnalyticsUserID(const std::string& userId) {
    people()->record("people.set", {{"properties", {{"User ID", userId}}}});
}

void HXTracker::startPeopleAnalytics() {
    peopleServiceEvents();
    people()->record("start", {{"flush_interval", 30},
                               {"token_set", !setting(kHXPeopleAnalyticsTokenKey, kPeopleTokenDefault).empty()}});
    std::string lang = language();
    std::string locale = localeIdentifier();
    // The people service knows an installation by its device id (it is what ties an
    // installation's events together), so the id is sent here and only here.
    people()->record("identify", {{"distinct_id", deviceIdValue()}});
    people()->record("super.register",
                     {{"properties", {{"language", lang}, {"Locale", locale}, {"installationID", deviceIdValue()}}}});
    people()->record("people.set", {{"properties", {{"Language", lang}, {"Locale", locale}}}});
    // Must be set before the session data is sent, or "Start Session" and "End Session" would be
    // routed to the usage service.
    peopleStarted.store(true);
    HXLog("people analytics initialised");
    setPeopleAnalyticsSessionData();
}

void HXTracker::setPeopleAnalyticsSessionData() {
    logEvent("Start Session");
    auto& settings = HXSettingsManager::sharedSettings();
    // Both dates describe the previous session and have to be read before the setters at the end
    // replace them. On a first launch they may be missing, and are then sent as null.
    auto start = settings.sessionStartDate();
    auto end = settings.sessionEndDate();
    double length = (start ? start->timeIntervalSince1970() : 0.0) - (end ? end->timeIntervalSince1970() : 0.0);
    char lengthText[64];
    std::snprintf(lengthText, sizeof lengthText, "%f", length);
    NSDateFormatter formatter;
    formatter.setDateFormat("yyyy-MM-dd HH:mm:ss zzz");
    // A fixed zone makes the times comparable between devices.
    formatter.setTimeZoneName("UTC");
    nlohmann::json parameters = {
        {"Prev. Session Length", lengthText},
        {"Start Time", start ? nlohmann::json(formatter.stringFromDate(*start)) : nlohmann::json()},
        {"End Time", end ? nlohmann::json(formatter.stringFromDate(*end)) : nlohmann::json()}};
    logEventWithParameters("End Session", parameters);
    auto now = Date::now();
    // Start and end are made equal, so the new session begins with no length until the app goes to
    // the background.
    settings.setSessionStartDate(now);
    settings.setSessionEndDate(now);
}

// Reached from logEventWithParameters() after the event itself is recorded. Events not named here
// set no extra profile properties.
void HXTracker::setPeopleAnalyticsConcomitantPropertiesWithParameters(const std::string& event,
                                                                     const nlohmann::json& parameters) {
    if (event == "Start Session") {
        people()->record("people.set", {{"properties", {{"$created", concomitantTime()}}}});
        // Returning to the foreground doesn't raise this count, because appWillEnterForeground()
        // only moves the dates and logs no "Start Session".
        people()->record("people.increment", {{"properties", {{"App Opens", 1}}}});
    } else if (event == "View Welcome Screen") {
        people()->record("people.set", {{"properties", {{"First App Open Date", concomitantTime()}}}});
        people()->record("identify", {{"distinct_id", deviceIdValue()}});
    } else if (event == "Facebook Connected" || event == "Email Signup") {
        people()->record("people.set", {{"properties", {{"Signup Date", concomitantTime()}}}});
        // Parameters from logEventWithParameters() are already filtered, and a second pass changes
        // nothing in them; it matters for a direct caller.
        people()->record("people.set", {{"properties", withoutPersonalData(parameters)}});
        people()->record("identify", {{"distinct_id", deviceIdValue()}});
    }
}

// Bypasses the event routing, so neither the event list nor peopleStarted is consulted. A
// non-object argument records empty properties.
void HXTracker::logProfileData(const nlohmann::json& dictionary) {
    people()->record("people.set", {{"properties", withoutPersonalData(dictionary)}});
}

void HXTracker::logSuperData(const nlohmann::json& dictionary) {
    people()->record("super.register", {{"properties", withoutPersonalData(dictionary)}});
}

void HXTracker::resetForTesting() {
    std::lock_guard<std::mutex> guard(trackerMutex);
    trackedUserId.clear();
    // Resets only the number in memory. The one in NSUserDefaults stays, so the next startup()
    // picks it up again unless the test removes it.
    lottery.store(-1);
    sampledStarted.store(false);
    peopleStarted.store(false);
}
