/*
 * Looks texts up in a string table that is read from a JSON file on first use and then kept in
 * memory. Lookups and reloads share one table behind a mutex, and each load builds a new map that
 * replaces the old one whole.
 */
#include "Platform/Foundation/NSLocalizedString.h"

#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/Log.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

namespace {

struct Table {
    std::mutex mutex;
    std::shared_ptr<const std::map<std::string, std::string, std::less<>>> entries;
};

Table& table() {
    static Table instance;
    return instance;
}

// Does not return null: a missing or damaged file gives an empty map, so the first lookup does not
// retry the read and keys come back as themselves.
std::shared_ptr<const std::map<std::string, std::string, std::less<>>> load() {
    auto entries = std::make_shared<std::map<std::string, std::string, std::less<>>>();
    std::string path = LocalizedStrings::tablePath();
    std::optional<std::string> text = FileSystem::readFile(path);
    if (!text) {
        HXLog("strings table %s is missing", path.c_str());
        return entries;
    }
    // With exceptions turned off, bad JSON gives a discarded value, which fails the object test
    // below.
    nlohmann::json json = nlohmann::json::parse(*text, nullptr, false);
    if (!json.is_object()) {
        HXLog("strings table %s is damaged", path.c_str());
        return entries;
    }
    for (auto it = json.begin(); it != json.end(); ++it) {
        if (it.value().is_string()) {
            entries->emplace(it.key(), it.value().get<std::string>());
        }
    }
    return entries;
}

}  // namespace

std::string LocalizedStrings::tablePath() {
    const char* resources = std::getenv("HUXLO_RESOURCES_DIR");
    std::string folder = resources != nullptr && *resources != '\0' ? resources : HUXLO_RESOURCES_DIR;
    return folder + "/Strings/en.json";
}

void LocalizedStrings::reload() {
    // The file is read before the lock is taken, so lookups keep using the old table meanwhile.
    auto entries = load();
    std::lock_guard<std::mutex> lock(table().mutex);
    table().entries = std::move(entries);
}

std::string NSLocalizedString(std::string_view key) {
    std::shared_ptr<const std::map<std::string, std::string, std::less<>>> entries;
    {
        std::lock_guard<std::mutex> lock(table().mutex);
        if (!table().entries) {
            table().entries = load();
        }
        // Sharing ownership keeps this map alive for the search below even if a reload swaps the
        // table.
        entries = table().entries;
    }
    auto it = entries->find(key);
    return it == entries->end() ? std::string(key) : it->second;
}
