#pragma once
// The JSON request operation every REST client makes: the HTTP client's JSON operation that also
// accepts "text/html" and "text/plain" answers, and times the first decoding of its body.

#include "Platform/Net/HTTPTask.h"

#include <atomic>
#include <memory>

class HXJSONRequestOperation : public Net::JSONRequestOperation {
public:
    explicit HXJSONRequestOperation(Net::HTTPRequest request);
    static std::shared_ptr<HXJSONRequestOperation> create(Net::HTTPRequest request);

    // The decoded answer; the first call notes how long the decoding took.
    const nlohmann::json& responseJSON() override;
    double parseTime() const { return parseTime_.load(); }
    void setParseTime(double seconds) { parseTime_.store(seconds); }

private:
    std::atomic<double> parseTime_{0};
};
