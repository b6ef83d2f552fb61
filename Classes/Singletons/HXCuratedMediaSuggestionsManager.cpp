#include "Classes/Singletons/HXCuratedMediaSuggestionsManager.h"

#include "Classes/Singletons/HXCache.h"
#include "Platform/Foundation/ArchiveValue.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Net/HTTPClient.h"
#include "Platform/Net/HTTPTask.h"

namespace {

std::shared_ptr<HXCuratedMediaSuggestionsManager>& slot() {
    static auto* s = new std::shared_ptr<HXCuratedMediaSuggestionsManager>(std::make_shared<HXCuratedMediaSuggestionsManager>());
    return *s;
}
std::mutex gSlotMutex;

std::string baseURL() {
    auto value = NSUserDefaults::standardUserDefaults().objectForKey(kHXCuratedMediaBaseURLKey);
    std::string base = value.is_string() && !value.get<std::string>().empty() ? value.get<std::string>()
                                                                              : kHXCuratedMediaBaseURLDefault;
    if (base.back() != '/') base += "/";
    return base;
}

}  // namespace

HXCuratedMediaSuggestionsManager& HXCuratedMediaSuggestionsManager::sharedManager() {
    std::lock_guard<std::mutex> guard(gSlotMutex);
    return *slot();
}

void HXCuratedMediaSuggestionsManager::resetForTesting() {
    std::lock_guard<std::mutex> guard(gSlotMutex);
    slot() = std::make_shared<HXCuratedMediaSuggestionsManager>();
}

std::shared_ptr<Net::HTTPClient> HXCuratedMediaSuggestionsManager::httpClient() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!httpClient_) {
        httpClient_ = Net::HTTPClient::clientWithBaseURL(baseURL());
        // The storage service serves the file as plain text: this client's JSON operations take
        // "text/plain" besides the JSON types, and no other client's do.
        httpClient_->registerHTTPOperationFactory([](Net::HTTPRequest request) -> std::shared_ptr<Net::HTTPTask> {
            auto operation = Net::JSONRequestOperation::create(std::move(request));
            operation->addAcceptableContentTypes({"text/plain"});
            return operation;
        });
        httpClient_->setCallbackQueue(DispatchQueue::main());
    }
    return httpClient_;
}

void HXCuratedMediaSuggestionsManager::updateSuggestions() {
    auto client = httpClient();
    std::weak_ptr<HXCuratedMediaSuggestionsManager> weak = weak_from_this();
    client->getPathParametersSuccessFailure(
        kHXCuratedMediaPath, nlohmann::json::object(),
        [weak](const std::shared_ptr<Net::HTTPTask>& task) {
            auto operation = std::dynamic_pointer_cast<Net::JSONRequestOperation>(task);
            nlohmann::json parsed = operation ? operation->responseJSON()
                                              : nlohmann::json::parse(task->responseData(), nullptr, false);
            if (!parsed.is_object()) return;
            if (auto me = weak.lock()) me->handleSuggestions(parsed);
        },
        [](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError& error) {
            HXLog("error: %s", error.localizedDescription.c_str());
        });
}

void HXCuratedMediaSuggestionsManager::handleSuggestions(const nlohmann::json& suggestions) {
    if (!suggestions.is_object()) return;
    HXCache::sharedCache().saveObjectForKey(ArchiveValue::fromJSON(suggestions), kHXCuratedSuggestedMediaCacheKey);
    NSNotificationCenter::defaultCenter().postNotificationName(kHXCuratedSuggestionsUpdated, this,
                                                               nlohmann::json{{"suggestions", suggestions}});
}

std::string HXCuratedMediaSuggestionsManager::suggestionKeyForType(int type) {
    switch (type) {
        case kImage:
            return "image";
        case kVideo:
            return "video";
        case kGIF:
            return "gif";
        default:
            return "unknown";
    }
}

std::optional<nlohmann::json> HXCuratedMediaSuggestionsManager::suggestionsForType(int type) {
    auto stored = HXCache::sharedCache().objectForKey(kHXCuratedSuggestedMediaCacheKey);
    nlohmann::json file = stored ? stored->toJSON() : nlohmann::json();
    std::string key = suggestionKeyForType(type);
    if (!file.is_object() || !file.contains(key) || file[key].is_null()) {
        updateSuggestions();
        return std::nullopt;
    }
    return file[key];
}
