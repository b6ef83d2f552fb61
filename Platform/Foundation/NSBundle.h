#pragma once
// The application bundle: its information dictionary (Resources/Info.json) and its resources.
// HUXLO_RESOURCES overrides where the resources are found (an installed copy, for example).

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

class NSBundle {
public:
    static NSBundle& mainBundle();
    NSBundle* operator->() { return this; }

    const std::string& resourcePath() const { return resourcePath_; }
    const nlohmann::json& infoDictionary() const { return info_; }
    // The value of the information dictionary under the key, or null.
    nlohmann::json objectForInfoDictionaryKey(const std::string& key) const;
    // "<resources>/<name>.<type>" when that file exists.
    std::optional<std::string> pathForResourceOfType(const std::string& name, const std::string& type) const;

    // The bundle's version ("CFBundleVersion"), or "0" when the information file lacks it.
    std::string bundleVersion() const;

private:
    NSBundle();
    std::string resourcePath_;
    nlohmann::json info_;
};
