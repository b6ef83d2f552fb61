#include "Classes/Controllers/Giphy/HXGiphySearchManager.h"

#include "Platform/Foundation/ClampedNumber.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/JSONValue.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Net/HTTPClient.h"

namespace {

std::string setting(const char* key, const char* fallback) {
    auto value = NSUserDefaults::standardUserDefaults().objectForKey(key);
    if (value.is_string() && !value.get<std::string>().empty()) return value.get<std::string>();
    return fallback;
}

}  // namespace

HXGiphySearchManager::HXGiphySearchManager(std::string apiKey) : apiKey_(std::move(apiKey)) {
    httpClient_ = Net::HTTPClient::clientWithBaseURL(setting(kHXGiphyAPIBaseURLKey, kHXGiphyAPIBaseURLDefault));
    httpClient_->setCallbackQueue(DispatchQueue::main());
}

std::string HXGiphySearchManager::applicationAPIKey() { return setting(kHXGiphyAPIKeyKey, kHXGiphyAPIKeyDefault); }

nlohmann::json HXGiphySearchManager::requestParamsForSearchLimitOffset(const std::string& query, long limit, long offset) const {
    return {{"q", query}, {"api_key", apiKey_}, {"limit", limit}, {"offset", offset}};
}

void HXGiphySearchManager::searchWithQueryLimitOffsetCompletion(const std::string& query, long limit, long offset,
                                                                Completion completion) {
    httpClient_->getPathParametersSuccessFailure(
        kHXGiphySearchPath, requestParamsForSearchLimitOffset(query, limit, offset),
        [completion, limit, offset](const std::shared_ptr<Net::HTTPTask>& task) {
            nlohmann::json parsed = nlohmann::json::parse(task->responseData(), nullptr, false);
            auto records = processResults(parsed);
            long long total = 0;
            if (parsed.is_object() && parsed.contains("pagination") && parsed["pagination"].is_object()) {
                const auto& count = parsed["pagination"]["total_count"];
                // Held at the limits, beyond 64 bits too (a whole number there would wrap).
                if (count.is_number()) total = clampedInteger<long long>(JSONValue::doubleValue(count));
            }
            if (completion) completion(std::move(records), (long long)limit + offset < total, std::nullopt);
        },
        [completion](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError& error) {
            // The code only: the request's address carries the key.
            if (!error.isCancellation()) HXLog("GIF search failed: %d", error.code);
            if (completion) completion(std::nullopt, false, HXSearchError{error.code, error.localizedDescription});
        });
}

void HXGiphySearchManager::processSuggestionsCompletion(const nlohmann::json& suggestions, const Completion& completion) {
    if (completion) completion(processResults(suggestions), false, std::nullopt);
}

std::vector<std::shared_ptr<HXGiphySearchResult>> HXGiphySearchManager::processResults(const nlohmann::json& results) {
    const nlohmann::json* list = &results;
    if (results.is_object()) {
        static const nlohmann::json none;
        auto it = results.find("data");
        list = it == results.end() ? &none : &*it;
    }
    std::vector<std::shared_ptr<HXGiphySearchResult>> kept;
    if (!list->is_array()) return kept;
    for (const auto& element : *list) {
        if (!element.is_object()) continue;
        auto record = HXGiphySearchResult::initWithDictionary(element);
        if (record->numberOfFramesInOriginal > kHXGiphyMaximumFrames || record->numberOfBytesInOriginal > kHXGiphyMaximumBytes) {
            HXLog("dropping image '%s' from results, too large", record->identifier.c_str());
            continue;
        }
        kept.push_back(record);
    }
    return kept;
}
