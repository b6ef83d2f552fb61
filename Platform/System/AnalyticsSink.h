#pragma once
// Stand-in for the usage-analytics and ad-attribution services: each service is a sink that
// appends what it would send, one JSON object a line, to its own file in the caches folder
// ("analytics/<service>.jsonl"). Nothing leaves the machine. Every line carries the kind of call
// ("session.start", "event", "people.set", ...), the time and the call's own fields.

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class AnalyticsSink {
public:
    // The process-wide sink of one service (made on first use).
    static std::shared_ptr<AnalyticsSink> named(const std::string& service);
    // The folder the sinks write to.
    static std::string directory();

    explicit AnalyticsSink(std::string service);

    const std::string& service() const { return service_; }
    std::string filePath() const;

    // Appends one record: {"service", "kind", "time", ...fields}.
    void record(const std::string& kind, const nlohmann::json& fields = nlohmann::json::object());

    // Tests: every record the file holds, oldest first.
    std::vector<nlohmann::json> records() const;
    // Tests: forgets what was written (removes the file).
    void clear();

private:
    std::string service_;
    mutable std::mutex mutex_;
};
