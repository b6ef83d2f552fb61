#include "Classes/Controllers/Seekra/HXSeekraSearchManager.h"

#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Platform/Foundation/ClampedNumber.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Foundation/NSURL.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Net/HTTPClient.h"

#include <climits>
#include <cmath>
#include <cstdio>

namespace {

const nlohmann::json& member(const nlohmann::json& object, const char* key) {
    static const nlohmann::json none;
    if (!object.is_object()) return none;
    auto it = object.find(key);
    return it == object.end() ? none : *it;
}

std::optional<std::string> stringMember(const nlohmann::json& object, const char* key) {
    const auto& v = member(object, key);
    if (v.is_string()) return v.get<std::string>();
    return std::nullopt;
}

// A number or a numeric string, held at the limits of a long long as every reader of outside
// numbers is; 0 otherwise.
long long integerOf(const nlohmann::json& v) {
    if (v.is_number_unsigned()) {
        const auto n = v.get<unsigned long long>();
        return n > static_cast<unsigned long long>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(n);
    }
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number_float()) return clampedInteger<long long>(v.get<double>());
    if (v.is_string()) return NSString::longLongValue(v.get_ref<const std::string&>());
    return 0;
}

// a + b, held at the limits instead of overflowing.
long long saturatingSum(long long a, long long b) {
    long long sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? LLONG_MAX : LLONG_MIN;
}

bool isWebURL(const std::string& text) {
    auto url = NSURL::URLWithString(text);
    return url && !url->host().empty();
}

// "<endpoint>?Sources=<kind>&Query=<query>&<Kind>.Count=<amount>&<Kind>.Offset=<index>".
std::string requestURL(const char* source, const char* kind, const std::string& query, int amount, long index) {
    char tail[96];
    std::snprintf(tail, sizeof tail, "&%s.Count=%d&%s.Offset=%ld", kind, amount, kind, index);
    return HXSeekraSearchManager::searchEndpointURL() + "?Sources=" + source +
           "&Query=" + NSStringHXAdditions::encodedURLParameterString(query) + tail;
}

}  // namespace

bool HXUniqueURLSet::insert(const std::string& url) {
    std::lock_guard<std::mutex> guard(mutex_);
    return urls_.insert(url).second;
}

bool HXUniqueURLSet::contains(const std::string& url) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return urls_.count(url) > 0;
}

void HXUniqueURLSet::removeAllObjects() {
    std::lock_guard<std::mutex> guard(mutex_);
    urls_.clear();
}

size_t HXUniqueURLSet::count() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return urls_.size();
}

std::string HXSeekraSearchManager::searchEndpointURL() {
    auto value = NSUserDefaults::standardUserDefaults().objectForKey(kHXWebMediaSearchURLKey);
    if (value.is_string() && !value.get<std::string>().empty()) return value.get<std::string>();
    return kHXWebMediaSearchURLDefault;
}

const std::vector<std::string>& HXSeekraSearchManager::blacklist() {
    static const std::vector<std::string> list{"seekra."};
    return list;
}

bool HXSeekraSearchManager::domainIsBlacklisted(const std::string& host) {
    if (host.empty()) return false;
    for (const auto& entry : blacklist()) {
        if (NSStringHXAdditions::containsString(host, entry)) return true;
    }
    return false;
}

std::shared_ptr<Net::HTTPClient> HXSeekraSearchManager::client() {
    if (!client_) {
        client_ = Net::HTTPClient::clientWithBaseURL(searchEndpointURL());
        client_->setCallbackQueue(DispatchQueue::main());
    }
    return client_;
}

void HXSeekraSearchManager::searchForImageWithQueryWithResultAmountAtIndexUniqueURLSWithFinishBlock(
    const std::string& query, int amount, long index, std::shared_ptr<HXUniqueURLSet> uniqueURLS, FinishBlock finish) {
    std::string url = requestURL("image", "Image", query, amount, index);
    searchWithURLWithQueryWithResultAmountUniqueURLSWithFinishBlock(url, query, amount, std::move(uniqueURLS), std::move(finish));
}

void HXSeekraSearchManager::searchForVideoWithQueryWithResultAmountAtIndexUniqueURLSWithFinishBlock(
    const std::string& query, int amount, long index, std::shared_ptr<HXUniqueURLSet> uniqueURLS, FinishBlock finish) {
    std::string url = requestURL("video", "Video", query, amount, index);
    searchWithURLWithQueryWithResultAmountUniqueURLSWithFinishBlock(url, query, amount, std::move(uniqueURLS), std::move(finish));
}

void HXSeekraSearchManager::searchWithURLWithQueryWithResultAmountUniqueURLSWithFinishBlock(
    const std::string& url, const std::string&, int, std::shared_ptr<HXUniqueURLSet> uniqueURLS, FinishBlock finish) {
    if (!uniqueURLS) uniqueURLS = HXUniqueURLSet::create();
    auto http = client();
    Net::HTTPRequest request = http->requestWithMethodPathParameters("GET", url, nlohmann::json::object());
    auto task = http->HTTPRequestOperationWithRequestSuccessFailure(
        request,
        [uniqueURLS, finish](const std::shared_ptr<Net::HTTPTask>& task) {
            Answer answer = processAnswer(task->responseData(), *uniqueURLS);
            if (finish) finish(std::move(answer.records), answer.hasMore, answer.nextIndex, std::nullopt);
        },
        [finish](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError& error) {
            // The code only: the address and its query stay out of the log.
            HXLog("web media search failed: %d", error.code);
            if (finish) finish(std::nullopt, false, 0, HXSearchError{error.code, error.localizedDescription});
        });
    http->enqueueHTTPRequestOperation(task);
}

HXSeekraSearchManager::Answer HXSeekraSearchManager::processAnswer(const std::string& body, HXUniqueURLSet& uniqueURLS) {
    Answer answer;
    nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
    const auto& response = member(parsed, "SearchResponse");
    bool video = member(response, "Video").is_object();
    const auto& kind = video ? member(response, "Video") : member(response, "Image");
    const auto& results = member(kind, "Results");
    long long total = integerOf(member(kind, "Total"));
    long long offset = integerOf(member(kind, "Offset"));
    long long sent = results.is_array() ? (long long)results.size() : 0;
    answer.records = video ? processVideoResultsUniqueURLS(results, uniqueURLS) : processImageResultsUniqueURLS(results, uniqueURLS);
    answer.nextIndex = long(saturatingSum(offset, sent));
    answer.hasMore = (unsigned long long)answer.nextIndex < (unsigned long long)total;
    return answer;
}

std::vector<std::shared_ptr<HXSeekraMedia>> HXSeekraSearchManager::processImageResultsUniqueURLS(const nlohmann::json& results,
                                                                                                HXUniqueURLSet& uniqueURLS) {
    std::vector<std::shared_ptr<HXSeekraMedia>> out;
    if (!results.is_array()) return out;
    for (const auto& result : results) {
        auto url = stringMember(result, "MediaUrl");
        if (!url || !isWebURL(*url)) continue;
        if (!uniqueURLS.insert(*url)) continue;
        auto media = HXSeekraMedia::create();
        media->title = stringMember(result, "Title");
        media->thumbnailURL = stringMember(member(result, "Thumbnail"), "Url").value_or("");
        media->fullSizeURL = *url;
        if (auto referring = stringMember(result, "Url")) media->referringURL = *referring;
        out.push_back(media);
    }
    return out;
}

std::vector<std::shared_ptr<HXSeekraMedia>> HXSeekraSearchManager::processVideoResultsUniqueURLS(const nlohmann::json& results,
                                                                                                HXUniqueURLSet& uniqueURLS) {
    std::vector<std::shared_ptr<HXSeekraMedia>> out;
    if (!results.is_array()) return out;
    for (const auto& result : results) {
        auto url = stringMember(result, "PlayUrl");
        if (!url || url->empty()) continue;
        auto parsed = NSURL::URLWithString(*url);
        if (parsed && domainIsBlacklisted(parsed->host())) continue;
        if (!uniqueURLS.insert(*url)) continue;
        auto media = HXSeekraMedia::create();
        media->title = stringMember(result, "Title");
        const auto& runtime = member(result, "RunTime");
        if (runtime.is_number()) media->runtime = integerOf(runtime);
        media->thumbnailURL = stringMember(member(result, "StaticThumbnail"), "Url").value_or("");
        media->fullSizeURL = *url;
        out.push_back(media);
    }
    return out;
}

std::vector<std::shared_ptr<HXSeekraMedia>> HXSeekraSearchManager::processCuratedContent(const nlohmann::json& entries) {
    std::vector<std::shared_ptr<HXSeekraMedia>> out;
    if (!entries.is_array()) return out;
    for (const auto& entry : entries) {
        if (!entry.is_object()) continue;
        auto media = HXSeekraMedia::create();
        if (auto link = stringMember(entry, "link")) {
            media->thumbnailURL = *link;
            media->fullSizeURL = *link;
        } else {
            media->thumbnailURL = stringMember(entry, "preview_url").value_or("");
            media->fullSizeURL = stringMember(entry, "url").value_or("");
        }
        if (media->fullSizeURL.empty()) continue;
        const auto& duration = member(entry, "duration");
        if (duration.is_number()) {
            media->runtime = integerOf(duration) * 1000;
            auto title = stringMember(entry, "title");
            media->title = title && !title->empty() ? *title : std::string("untitled");
        }
        out.push_back(media);
    }
    return out;
}
