#pragma once
// Stand-in for the ad-attribution service: the launch report it would send is appended to its
// sink ("analytics/ad-attribution.jsonl" in the caches folder). It carries the application's id
// and version only; nothing leaves the machine.

#include <string>

class AdAttribution {
public:
    static constexpr const char* kServiceName = "ad-attribution";
    // Reports a launch of the application with this id.
    static void reportAppLaunch(const std::string& appId);
    // Reports an event of the application ("OpenURL", "DeepLinkLaunch") with its data.
    static void reportEvent(const std::string& event, const std::string& data);
};
