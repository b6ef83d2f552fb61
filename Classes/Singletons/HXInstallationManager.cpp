#include "Classes/Singletons/HXInstallationManager.h"

#include "Classes/Network/HXAPIClient.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSLocale.h"
#include "Platform/Foundation/NSObjectPerform.h"
#include "Platform/Foundation/NSThread.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Foundation/PercentEncoding.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIDevice.h"

#include <sys/utsname.h>

namespace {
int statusOf(const std::shared_ptr<Net::HTTPTask>& operation, const Net::NetError& error) {
    if (operation && operation->statusCode() != 0) return operation->statusCode();
    return error.statusCode;
}

void storeAccepted(const nlohmann::json& record) {
    auto& defaults = NSUserDefaults::standardUserDefaults();
    defaults.setObjectForKey(record, kHXInstallationKey);
    // The service keeps this record: losing it would make a second one.
    defaults.flush();
}
}  // namespace

nlohmann::json HXInstallationManager::currentInstallation() {
    nlohmann::json record = nlohmann::json::object();
    auto& settings = HXSettingsManager::sharedSettings();
    if (auto user = settings.user(); user && !user->userId().empty()) record["user_id"] = user->userId();
    if (auto app = UIApplication::sharedApplication(); app && app->canOpenURL(kHXVoxletProbeURL)) {
        record["voxlet_installed"] = true;
    }
    if (auto deviceId = settings.deviceId(); deviceId && !deviceId->empty()) record["client_id"] = *deviceId;
    record["platform"] = "iOS";
    struct utsname names {};
    if (::uname(&names) == 0 && names.machine[0] != '\0') record["model"] = std::string(names.machine);
    record["manufacturer"] = "Apple";
    if (auto* device = UIDevice::currentDevice(); device && !device->systemVersion().empty()) {
        record["os_version"] = device->systemVersion();
    }
    auto version = NSBundle::mainBundle().objectForInfoDictionaryKey("CFBundleVersion");
    if (version.is_string() && !version.get<std::string>().empty()) record["app_version"] = version;
    auto locale = NSLocale::currentLocaleIdentifier();
    if (!locale.empty()) record["locale"] = locale;
    auto language = NSLocale::currentLanguageCode();
    if (!language.empty()) record["language"] = language;
    if (auto country = NSLocale::currentCountryCode(); country && !country->empty()) record["country"] = *country;
    return record;
}

void HXInstallationManager::makeSureInstallationOnTheServerIsUpToDate() {
    auto thread = HXBackgroundManager::backgroundRunLoopThread();
    if (thread && NSThread::currentThread() != thread) {
        performOnThread(thread, [] { makeSureInstallationOnTheServerIsUpToDate(); }, false);
        return;
    }
    auto record = currentInstallation();
    HXLog("Current Installation: %s", record.dump().c_str());
    auto stored = NSUserDefaults::standardUserDefaults().objectForKey(kHXInstallationKey);
    if (stored.is_null()) {
        createInstallationWithDictionary(record);
    } else if (stored != record) {
        updateInstallationWithDictionary(record);
    }
}

void HXInstallationManager::createInstallationWithDictionary(const nlohmann::json& record) {
    HXAPIClient::sharedClient().postPathWithBodySuccessFailure(
        "installations", {{"installation", record}},
        [record](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json&) { storeAccepted(record); },
        [record](const std::shared_ptr<Net::HTTPTask>& operation, const Net::NetError& error) {
            int status = statusOf(operation, error);
            HXLog("response code %d", status);
            if (status == 201) {
                storeAccepted(record);
            } else if (status == 409) {
                // This client id is known already: the record is changed instead.
                updateInstallationWithDictionary(record);
            }
        });
}

void HXInstallationManager::updateInstallationWithDictionary(const nlohmann::json& record) {
    std::string clientId = record.contains("client_id") && record["client_id"].is_string()
                               ? record["client_id"].get<std::string>()
                               : std::string();
    if (clientId.empty()) {
        // Without a client id there is no record to address; the next run tries again.
        HXLog("installation not updated: no client id");
        return;
    }
    HXAPIClient::sharedClient().postPathWithBodySuccessFailure(
        "installations/" + PercentEncoding::encodePathSegment(clientId), {{"installation", record}},
        [record](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json&) { storeAccepted(record); },
        [record](const std::shared_ptr<Net::HTTPTask>& operation, const Net::NetError& error) {
            int status = statusOf(operation, error);
            HXLog("response code %d", status);
            if (status == 202) storeAccepted(record);
        });
}
