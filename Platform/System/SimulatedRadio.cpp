#include "Platform/System/SimulatedRadio.h"

#include "Platform/Foundation/FileSystem.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace SimulatedRadio {
namespace {

constexpr const char* kSuffix = ".json";

// The start time of a process (clock ticks since boot), which tells a live process from a later
// one that reused its id; empty when there is no such process.
std::string processStart(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    if (!in) return {};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name is in parentheses and may hold spaces: count the fields after its end.
    auto close = text.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    // Field 22 is the start time; fields 3.. follow the name.
    for (int index = 3; index <= 22 && (fields >> field); ++index) {
        if (index == 22) return field;
    }
    return {};
}

const std::string& ownPrefix() {
    static const std::string prefix = std::to_string(::getpid()) + "-" + processStart(::getpid()) + "-";
    return prefix;
}

// Whether the process named in an entry's identifier still runs.
bool identifierIsLive(const std::string& identifier) {
    auto first = identifier.find('-');
    auto second = identifier.find('-', first == std::string::npos ? first : first + 1);
    if (first == std::string::npos || second == std::string::npos) return false;
    char* end = nullptr;
    long pid = std::strtol(identifier.c_str(), &end, 10);
    if (end != identifier.c_str() + first || pid <= 0) return false;
    return processStart(pid) == identifier.substr(first + 1, second - first - 1);
}

bool validIdentifier(const std::string& identifier) {
    if (identifier.empty() || identifier.size() > 80) return false;
    for (char c : identifier) {
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '-')) return false;
    }
    return true;
}

std::string pathOf(const std::string& identifier) { return folder() + "/" + identifier + kSuffix; }
// (An empty folder means there is no usable air; callers check before using a path.)

nlohmann::json readEntry(const std::string& path) {
    auto bytes = FileSystem::readFile(path);
    if (!bytes) return nullptr;
    auto value = nlohmann::json::parse(*bytes, nullptr, false);
    return value.is_object() ? value : nlohmann::json();
}

}  // namespace

std::string folder() {
    std::string path;
    if (const char* given = std::getenv("HUXLO_RADIO_DIR"); given && *given) {
        path = given;
    } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        path = std::string(runtime) + "/huxlo-radio";
    } else {
        std::error_code error;
        auto temporary = std::filesystem::temp_directory_path(error);
        path = (error ? std::string("/tmp") : temporary.string()) + "/huxlo-radio-" + std::to_string(::getuid());
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    ::mkdir(path.c_str(), 0700);
    // Only a folder of this user's own, not a link, is the air: in a shared temporary folder
    // someone else could have put one there first.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) return {};
    return path;
}

Endpoint::Endpoint() {
    static std::atomic<unsigned> counter{0};
    identifier_ = ownPrefix() + std::to_string(++counter);
}

Endpoint::~Endpoint() { withdraw(); }

bool Endpoint::publish(const nlohmann::json& entry) {
    if (folder().empty()) return false;
    published_ = FileSystem::writeAtomically(pathOf(identifier_), entry.dump(), 0600);
    return published_;
}

void Endpoint::withdraw() {
    if (!published_) return;
    published_ = false;
    ::unlink(pathOf(identifier_).c_str());
}

std::vector<Heard> onAir() {
    std::vector<Heard> heard;
    std::error_code error;
    const std::string dir = folder();
    if (dir.empty()) return heard;
    for (const auto& item : std::filesystem::directory_iterator(dir, error)) {
        const std::string name = item.path().filename().string();
        if (name.size() <= 5 || name.compare(name.size() - 5, 5, kSuffix) != 0) continue;
        const std::string identifier = name.substr(0, name.size() - 5);
        if (!validIdentifier(identifier)) continue;
        const bool own = identifier.rfind(ownPrefix(), 0) == 0;
        if (!own && !identifierIsLive(identifier)) {
            // Left behind by a device that is gone.
            std::filesystem::remove(item.path(), error);
            continue;
        }
        auto entry = readEntry(item.path().string());
        if (entry.is_null()) continue;
        heard.push_back(Heard{identifier, std::move(entry), own});
    }
    std::sort(heard.begin(), heard.end(), [](const Heard& a, const Heard& b) { return a.identifier < b.identifier; });
    return heard;
}

nlohmann::json entryOf(const std::string& identifier) {
    if (!validIdentifier(identifier) || folder().empty()) return nullptr;
    if (identifier.rfind(ownPrefix(), 0) != 0 && !identifierIsLive(identifier)) return nullptr;
    return readEntry(pathOf(identifier));
}

}  // namespace SimulatedRadio
