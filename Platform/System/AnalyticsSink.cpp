#include "Platform/System/AnalyticsSink.h"

#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/PlatformClock.h"

#include <fstream>
#include <map>
#include <sstream>

namespace {
std::mutex registryMutex;
std::map<std::string, std::shared_ptr<AnalyticsSink>>& registry() {
    static std::map<std::string, std::shared_ptr<AnalyticsSink>> sinks;
    return sinks;
}

// A service name becomes a file name only when it is a plain word.
std::string safeFileName(const std::string& service) {
    std::string out;
    for (char c : service) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        out.push_back(plain ? c : '_');
    }
    return out.empty() ? "unnamed" : out;
}
}  // namespace

std::shared_ptr<AnalyticsSink> AnalyticsSink::named(const std::string& service) {
    std::lock_guard<std::mutex> guard(registryMutex);
    auto& sink = registry()[service];
    if (!sink) sink = std::make_shared<AnalyticsSink>(service);
    return sink;
}

std::string AnalyticsSink::directory() { return FileSystem::cachesDirectory() + "/analytics"; }

AnalyticsSink::AnalyticsSink(std::string service) : service_(std::move(service)) {}

std::string AnalyticsSink::filePath() const { return directory() + "/" + safeFileName(service_) + ".jsonl"; }

void AnalyticsSink::record(const std::string& kind, const nlohmann::json& fields) {
    nlohmann::json line = nlohmann::json::object();
    line["service"] = service_;
    line["kind"] = kind;
    line["time"] = PlatformClock::now();
    if (fields.is_object()) {
        for (auto it = fields.begin(); it != fields.end(); ++it) line[it.key()] = it.value();
    }
    std::lock_guard<std::mutex> guard(mutex_);
    FileSystem::createDirectory(directory());
    std::ofstream out(filePath(), std::ios::app);
    out << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

std::vector<nlohmann::json> AnalyticsSink::records() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<nlohmann::json> out;
    std::ifstream in(filePath());
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        auto parsed = nlohmann::json::parse(line, nullptr, false);
        if (!parsed.is_discarded()) out.push_back(std::move(parsed));
    }
    return out;
}

void AnalyticsSink::clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    FileSystem::removeItem(filePath());
}
