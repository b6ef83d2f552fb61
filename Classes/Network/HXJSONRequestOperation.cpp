#include "Classes/Network/HXJSONRequestOperation.h"

#include <chrono>
#include <mutex>

HXJSONRequestOperation::HXJSONRequestOperation(Net::HTTPRequest request)
    : Net::JSONRequestOperation(std::move(request)) {
    // The service sometimes labels its JSON as a page or plain text.
    addAcceptableContentTypes({"text/html", "text/plain"});
}

std::shared_ptr<HXJSONRequestOperation> HXJSONRequestOperation::create(Net::HTTPRequest request) {
    return std::make_shared<HXJSONRequestOperation>(std::move(request));
}

const nlohmann::json& HXJSONRequestOperation::responseJSON() {
    if (parseTime_.load() == 0 && response()) {
        const auto start = std::chrono::steady_clock::now();
        const nlohmann::json& json = Net::JSONRequestOperation::responseJSON();
        const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
        // A decoding too quick to measure still counts as done.
        parseTime_.store(taken.count() > 0 ? taken.count() : 1e-9);
        return json;
    }
    return Net::JSONRequestOperation::responseJSON();
}
