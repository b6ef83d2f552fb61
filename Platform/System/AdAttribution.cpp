#include "Platform/System/AdAttribution.h"

#include "Platform/Foundation/NSBundle.h"
#include "Platform/System/AnalyticsSink.h"

void AdAttribution::reportAppLaunch(const std::string& appId) {
    auto version = NSBundle::mainBundle().objectForInfoDictionaryKey("CFBundleVersion");
    AnalyticsSink::named(kServiceName)
        ->record("launch", {{"app_id", appId}, {"app_version", version.is_string() ? version : nlohmann::json()}});
}

void AdAttribution::reportEvent(const std::string& event, const std::string& data) {
    AnalyticsSink::named(kServiceName)->record("event", {{"event", event}, {"data", data}});
}
