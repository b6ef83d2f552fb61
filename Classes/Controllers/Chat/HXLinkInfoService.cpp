#include "Classes/Controllers/Chat/HXLinkInfoService.h"

#include "Classes/Network/HXAPIClient.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/NSUserDefaults.h"

namespace HXLinkInfoService {

namespace {
// Bounded so that a long conversation of links cannot grow it without end.
constexpr std::size_t kMaximumEntries = 500;

std::string setting(const char* key, const char* fallback) {
    auto value = NSUserDefaults::standardUserDefaults().objectForKey(key);
    if (value.is_string() && !value.get<std::string>().empty()) {
        std::string s = value.get<std::string>();
        while (!s.empty() && s.back() == '/') s.pop_back();
        return s;
    }
    return fallback;
}
}  // namespace

std::string baseURL() { return setting(kHXLinkInfoBaseURLKey, "https://links.huxlo.com"); }
std::string vimeoBaseURL() { return setting(kHXVimeoBaseURLKey, "https://vimeo.com"); }

void get(const std::string& url, Completion completion) {
    Net::HTTPRequest request;
    request.method = "GET";
    request.url = url;
    // The plain client's task: no token, no application id, no "Starting request" line with the
    // message's link in it, and no count toward the session's bad-response limit.
    auto& client = HXAPIClient::sharedClient();
    auto done = std::make_shared<Completion>(std::move(completion));
    auto task = client.Net::HTTPClient::HTTPRequestOperationWithRequestSuccessFailure(
        request,
        [done](const std::shared_ptr<Net::HTTPTask>& task) {
            (*done)(parseAnswer(task->responseData()), Outcome::Found);
        },
        [done](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError& error) {
            // The transport's errors carry the URL domain; an answer the client refused, its own.
            (*done)(nullptr, error.domain == Net::NSURLErrorDomain ? Outcome::NoAnswer : Outcome::NoPreview);
        });
    task->setSuccessCallbackQueue(DispatchQueue::main());
    task->setFailureCallbackQueue(DispatchQueue::main());
    client.enqueueHTTPRequestOperation(task);
}

nlohmann::json parseAnswer(const std::string& body) {
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded()) return nullptr;
    return parsed;
}

std::optional<nlohmann::json> AnswerCache::objectForKey(const std::string& key) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

void AnswerCache::setObjectForKey(const nlohmann::json& value, const std::string& key) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (entries_.size() >= kMaximumEntries) entries_.clear();
    entries_[key] = value;
}

void AnswerCache::removeAllObjects() {
    std::lock_guard<std::mutex> guard(mutex_);
    entries_.clear();
}

}  // namespace HXLinkInfoService
