/*
 * Downloads two published JSON files and acts on them. The flags path fetches and parses on a
 * global queue, then applies the switches and saves the settings on the main queue. The
 * configuration path receives its answer on the main queue and puts at most one web page or
 * message box before the user per call, remembering the announcement's id in the user defaults.
 * What is shown goes through a replaceable set of functions guarded by presenterMutex, and
 * addresses pass isOpenableAddress before they are fetched or opened.
 */
#include "Classes/Singletons/HXServerConfigManager.h"

#include "Classes/Network/HXAPIClient.h"
#include "Classes/Network/HXJSONRequestOperation.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Classes/Views/HXAlertView.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/JSONValue.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Foundation/PercentEncoding.h"
#include "Platform/Net/HTTPClient.h"
#include "Platform/UIKit/UIApplication.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace {
std::mutex presenterMutex;

HXServerConfigManager::Presenter defaultPresenter() {
    HXServerConfigManager::Presenter p;
    p.showModalWebView = [](const std::string& url, bool dismissable, bool clearAllOtherModals) {
        HXViewManager::sharedManager().showModalWebViewForURLDismissableClearAllOtherModals(url, dismissable,
                                                                                          clearAllOtherModals);
    };
    p.showConfirm = [](const std::string& message, const std::string& cancelText, const std::string& confirmText,
                       std::function<void()> confirm) {
        HXAlertView::showConfirmAlertWithMessageAndImageCancelTextCancelBlockConfirmTextConfirmBlockConfirmIsDestructive(
            message, nullptr, cancelText, nullptr, confirmText,
            [confirm](HXAlertView&) {
                if (confirm) confirm();
            },
            false);
    };
    // A notice is a box with its one button, which closes it.
    p.showNotice = [](const std::string& message, const std::string& okText) {
        HXAlertView::showConfirmAlertWithMessageAndImageCancelTextCancelBlockConfirmTextConfirmBlockConfirmIsDestructive(
            message, nullptr, "", nullptr, okText, nullptr, false);
    };
    p.openURL = [](const std::string& url) {
        // Gives false when there is no application object yet.
        auto app = UIApplication::sharedApplication();
        return app && app->openURL(url);
    };
    return p;
}

// Callers must hold presenterMutex, since this returns the shared object itself.
HXServerConfigManager::Presenter& presenter() {
    static HXServerConfigManager::Presenter p = defaultPresenter();
    return p;
}

// Returns a copy, so its functions are called later without the mutex held.
HXServerConfigManager::Presenter currentPresenter() {
    std::lock_guard<std::mutex> guard(presenterMutex);
    return presenter();
}

// A missing, empty or non-text setting gives the fallback.
std::string settingString(const char* key, const char* fallback) {
    auto value = NSUserDefaults::standardUserDefaults().objectForKey(key);
    return value.is_string() && !value.get<std::string>().empty() ? value.get<std::string>() : fallback;
}

// JSON null counts as absent. The key is tested before it is indexed because indexing a const
// object with a missing key is undefined.
bool present(const nlohmann::json& object, const char* key) {
    return object.is_object() && object.contains(key) && !object[key].is_null();
}

// A boolean entry as the platform reads one: true/false, numbers, "true"/"yes"/"1" texts. A
// digit text of any length is true when a digit is not zero (it is never converted to a number).
bool boolValue(const nlohmann::json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return JSONValue::doubleValue(value) != 0;
    if (value.is_string()) {
        auto s = value.get<std::string>();
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        if (s == "true" || s == "yes") return true;
        // "007" is true at the 7, while "0x1" stops at the x and is false.
        for (char c : s) {
            if (!std::isdigit(static_cast<unsigned char>(c))) break;
            if (c != '0') return true;
        }
    }
    return false;
}

// A 32-bit entry: numbers and digit texts out of range are clamped, never undefined.
std::int64_t int32Value(const nlohmann::json& value) {
    if (value.is_number() || value.is_string()) return JSONValue::intValue(value);
    return 0;
}

// Only the text "false" matches; a missing key, a JSON boolean or "False" does not.
bool isFalseText(const nlohmann::json& object, const char* key) {
    return object.contains(key) && object[key].is_string() && object[key].get<std::string>() == "false";
}

std::string textOf(const nlohmann::json& object, const char* key) {
    return object.contains(key) && object[key].is_string() ? object[key].get<std::string>() : std::string();
}

// Leaves exactly one slash at the joint: "base//" with "/x" and "base" with "x" both give
// "base/x". An empty path gives "base/".
std::string joinURL(std::string base, const std::string& path) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + (path.empty() || path[0] != '/' ? "/" : "") + path;
}
}  // namespace

bool HXServerConfigManager::isOpenableAddress(const std::string& url) {
    auto colon = url.find(':');
    if (colon == std::string::npos) return false;
    std::string scheme = url.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    return (scheme == "http" || scheme == "https") && url.size() > colon + 3 && url.compare(colon, 3, "://") == 0;
}

// The file says what is enabled and the switches say what is off, so values are inverted:
// "gallery": false sets the gallery switch to true. Entries that are missing or null keep the
// defaults, which leave the gallery and analytics on but the auto-start rows off.
HXServerConfigManager::KillSwitches HXServerConfigManager::killSwitchesFromText(const std::string& text) {
    KillSwitches switches;
    if (text.empty()) return switches;
    // Parsing without exceptions: bad text comes back as a discarded value and yields the
    // defaults.
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return switches;
    if (present(json, "gallery")) switches.gallery = !boolValue(json["gallery"]);
    // The name of this group can be changed by a setting, so it is looked up on each parse.
    std::string sampledKey = settingString(kHXSampledAnalyticsFlagsKeyKey, kHXSampledAnalyticsFlagsKeyDefault);
    if (json.contains(sampledKey) && json[sampledKey].is_object()) {
        const auto& sampled = json[sampledKey];
        if (present(sampled, "send_user_data")) switches.sampledAnalytics = !boolValue(sampled["send_user_data"]);
        if (present(sampled, "send_admin_data")) switches.sampledAnalyticsAdmin = !boolValue(sampled["send_admin_data"]);
    }
    if (json.contains("autostart-dms") && json["autostart-dms"].is_object()) {
        const auto& autostart = json["autostart-dms"];
        if (present(autostart, "new_users")) switches.autostartDMsNewUser = !boolValue(autostart["new_users"]);
        if (present(autostart, "existing_users")) switches.autostartDMsExistingUser = !boolValue(autostart["existing_users"]);
        if (present(autostart, "start_date") && autostart["start_date"].is_number()) {
            switches.autostartDMsNewUserDate = autostart["start_date"].get<double>();
        } else if (present(autostart, "start_date") && autostart["start_date"].is_string()) {
            // std::stod throws on text that doesn't start with a number or is out of range; the
            // date then stays unset, which the caller turns into the distant future.
            try {
                switches.autostartDMsNewUserDate = std::stod(autostart["start_date"].get<std::string>());
            } catch (...) {
            }
        }
    }
    return switches;
}

// The block runs on the main queue after the settings are saved, also when the download failed. A
// refused address, no answer or a status outside 200 to 299 leaves the text empty, so the default
// switches are applied and replace the earlier values.
void HXServerConfigManager::updateKillSwitchesWithBlock(Block block) {
    DispatchQueue::global()->async([block] {
        std::string text;
        std::string base = settingString(kHXFeatureFlagsBaseURLKey, kHXFeatureFlagsBaseURLDefault);
        if (isOpenableAddress(base)) {
            auto client = Net::HTTPClient::clientWithBaseURL(base);
            auto request = client->requestWithMethodPathParameters("GET", joinURL(base, kHXFeatureFlagsPath),
                                                                   nlohmann::json::object());
            // Blocks its thread until the answer comes, which is why the work was moved to a
            // global queue.
            auto task = client->performRequestSynchronously(request);
            if (task && task->statusCode() >= 200 && task->statusCode() < 300) text = task->responseData();
        }
        auto switches = killSwitchesFromText(text);
        // The settings change here on the main queue in one block, so other main-queue code
        // doesn't see a half-applied set.
        DispatchQueue::main()->async([switches, block] {
            auto& settings = HXSettingsManager::sharedSettings();
            settings.setGalleryKillSwitch(switches.gallery);
            settings.setSampledAnalyticsKillSwitch(switches.sampledAnalytics);
            settings.setSampledAnalyticsAdminKillSwitch(switches.sampledAnalyticsAdmin);
            settings.setAutostartDMsNewUserKillSwitch(switches.autostartDMsNewUser);
            settings.setAutostartDMsExistingUserKillSwitch(switches.autostartDMsExistingUser);
            settings.setAutostartDMsNewUserKillSwitchDate(switches.autostartDMsNewUserDate
                                                              ? Date::dateWithTimeIntervalSince1970(*switches.autostartDMsNewUserDate)
                                                              : Date::distantFuture());
            settings.saveSettings();
            if (block) block();
        });
    });
}

void HXServerConfigManager::checkServerConfig() {
    std::string base = settingString(kHXServerConfigWebSiteURLKey, kHXServerConfigWebSiteURLDefault);
    if (!isOpenableAddress(base)) return;
    // The check above guarantees a non-empty address, which back() needs.
    if (base.back() != '/') base += "/";
    auto version = NSBundle::mainBundle().objectForInfoDictionaryKey("CFBundleShortVersionString");
    // Without a version text in the bundle the path is "ios/0/server.json".
    std::string versionText = version.is_string() ? version.get<std::string>() : "0";
    auto client = Net::HTTPClient::clientWithBaseURL(base);
    client->registerHTTPOperationFactory([](Net::HTTPRequest request) { return HXJSONRequestOperation::create(std::move(request)); });
    // Brings the answer to the main queue, where handleServerConfig is then run.
    client->setCallbackQueue(DispatchQueue::main());
    // The version is encoded as one path segment, so a slash in it can't change the path's depth.
    // Both handlers capture the client to keep it alive until the request is over; a failure is
    // dropped and the user sees nothing.
    client->getPathParametersSuccessFailure(
        "ios/" + PercentEncoding::encodePathSegment(versionText) + "/server.json", nlohmann::json::object(),
        [client](const std::shared_ptr<Net::HTTPTask>& task) {
            HXLog("got config");
            auto parsed = nlohmann::json::parse(task->responseData(), nullptr, false);
            if (parsed.is_discarded() || !parsed.is_object()) return;
            handleServerConfig(parsed);
        },
        [client](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError&) {});
}

// The web page comes before the message box. When a page is due the method returns early, so a box
// in the same configuration waits for a call in which no page is due.
void HXServerConfigManager::handleServerConfig(const nlohmann::json& config) {
    if (!config.is_object()) return;
    auto& defaults = NSUserDefaults::standardUserDefaults();
    // Taken once, so the blocks queued below keep these functions even if setPresenter is called
    // before they run.
    auto show = currentPresenter();
    if (config.contains("web_alert") && config["web_alert"].is_object()) {
        const auto& web = config["web_alert"];
        // A missing id is 0, which is not above an unset counter, so such an entry is shown only
        // when show_once is the text "false".
        auto id = present(web, "id") ? int32Value(web["id"]) : 0;
        // With a stored counter of 7, id 7 is skipped and id 8 is shown; show_once "false"
        // bypasses the comparison.
        if (isFalseText(web, "show_once") || id > defaults.integerForKey(kHXConfigLastAnnouncementKey)) {
            std::string url = textOf(web, "url");
            // Dismissable unless the configuration says "false".
            bool dismissable = !isFalseText(web, "dismissible");
            // Only web pages are opened from the configuration.
            if (isOpenableAddress(url)) {
                // Queued rather than called directly, so this method may run on another thread.
                // The function is tested first because calling an empty std::function throws.
                DispatchQueue::main()->async([show, url, dismissable] {
                    if (show.showModalWebView) show.showModalWebView(url, dismissable, true);
                });
            } else {
                HXLog("announced page not opened: not a web address");
            }
            // Recorded even when the address was refused, so the same id isn't taken up again by
            // the comparison above.
            defaults.setIntegerForKey(id, kHXConfigLastAnnouncementKey);
            defaults.synchronize();
            return;
        }
    }
    if (config.contains("popup_alert") && config["popup_alert"].is_object()) {
        const auto& popup = config["popup_alert"];
        // Same rule as for the page, but with a counter of its own, so the two id sequences are
        // independent.
        auto id = present(popup, "id") ? int32Value(popup["id"]) : 0;
        if (isFalseText(popup, "show_once") || id > defaults.integerForKey(kHXConfigLastAlertKey)) {
            std::string message = textOf(popup, "message");
            // The key's presence alone selects the two-button box. If its value is not text, the
            // box still appears and its confirm button opens nothing.
            if (popup.contains("confirm_url")) {
                std::string confirmURL = textOf(popup, "confirm_url");
                DispatchQueue::main()->async([show, message, confirmURL] {
                    if (!show.showConfirm) return;
                    show.showConfirm(message, NSLocalizedString("cancel-label"), NSLocalizedString("go-label"),
                                     [show, confirmURL] {
                                         // Only web addresses go to the system's opener.
                                         if (isOpenableAddress(confirmURL) && show.openURL) show.openURL(confirmURL);
                                     });
                });
            } else {
                DispatchQueue::main()->async([show, message] {
                    if (show.showNotice) show.showNotice(message, NSLocalizedString("generic-ok"));
                });
            }
            // Stored when the box is queued, not when the user answers it.
            defaults.setIntegerForKey(id, kHXConfigLastAlertKey);
            defaults.synchronize();
        }
    }
}

void HXServerConfigManager::setPresenter(Presenter p) {
    std::lock_guard<std::mutex> guard(presenterMutex);
    presenter() = std::move(p);
}

// Restores the functions only; the announcement counters in the defaults stay.
void HXServerConfigManager::resetForTesting() { setPresenter(defaultPresenter()); }
