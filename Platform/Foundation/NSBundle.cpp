/*
 * Reads the resource folder's Info.json into memory once, when the shared instance is first used,
 * and answers key lookups from that copy. Resource paths start from the same folder but are
 * checked on disk at each call. HUXLO_RESOURCES is read only in the constructor, so it must be set
 * before the first use of mainBundle.
 */
#include "Platform/Foundation/NSBundle.h"

#include "Platform/Foundation/Log.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#ifndef HUXLO_RESOURCES_DIR
#define HUXLO_RESOURCES_DIR "Resources"
#endif

NSBundle& NSBundle::mainBundle() {
    static NSBundle bundle;
    return bundle;
}

NSBundle::NSBundle() {
    const char* overridden = std::getenv("HUXLO_RESOURCES");
    resourcePath_ = overridden != nullptr && *overridden != '\0' ? overridden : HUXLO_RESOURCES_DIR;
    std::ifstream in(std::filesystem::path(resourcePath_) / "Info.json");
    // Parsing without exceptions turns a missing or malformed file into a discarded value, which
    // the object test below catches along with valid JSON such as an array.
    info_ = nlohmann::json::parse(in, nullptr, false);
    if (!info_.is_object()) {
        NSLog("the bundle information in %s is missing or damaged", resourcePath_.c_str());
        info_ = nlohmann::json::object();
    }
}

nlohmann::json NSBundle::objectForInfoDictionaryKey(const std::string& key) const {
    auto found = info_.find(key);
    return found == info_.end() ? nlohmann::json() : *found;
}

std::optional<std::string> NSBundle::pathForResourceOfType(const std::string& name, const std::string& type) const {
    std::filesystem::path path = std::filesystem::path(resourcePath_) / (type.empty() ? name : name + "." + type);
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return std::nullopt;
    }
    return path.string();
}

std::string NSBundle::bundleVersion() const {
    auto version = objectForInfoDictionaryKey("CFBundleVersion");
    // A version stored as a number, such as 12, also gives "0".
    return version.is_string() ? version.get<std::string>() : "0";
}
