#pragma once
// The link-info service: the service maker's endpoint that fetches a web page or a tweet for the
// client and answers with a few fields in JSON ("/info?url=", "/tweet?url="). Its base address is a
// setting. Lookups carry no session token; their answers never count toward the logout after
// repeated 401 answers (the service is not the session's), and the links they ask about, which
// come from messages, are never written to the log. Answers arrive on the main queue.

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

inline constexpr const char* kHXLinkInfoBaseURLKey = "HXLinkInfoBaseURL";
inline constexpr const char* kHXVimeoBaseURLKey = "HXVimeoBaseURL";

namespace HXLinkInfoService {

std::string baseURL();      // default "https://links.huxlo.com"
std::string vimeoBaseURL(); // default "https://vimeo.com"

// How a lookup ended. An answer outside 200-299, like a page without content or an unknown video,
// is the service saying there is no preview: final, the message is marked. No answer at all (no
// connection, a connection lost before the whole answer, a cancelled request) says nothing about
// the link: nothing is marked, and the lookup is made again when its row shows again.
enum class Outcome { Found, NoPreview, NoAnswer };

// A plain GET; the completion gets the parsed body (fragments allowed; null when it is no JSON)
// with Found for a status in 200-299, NoPreview for another status, NoAnswer without an answer.
using Completion = std::function<void(const nlohmann::json& answer, Outcome outcome)>;
void get(const std::string& url, Completion completion);

// An answer's body as the completion gets it: JSON, fragments allowed; null when it is no JSON.
nlohmann::json parseAnswer(const std::string& body);

// A process-wide memory cache of answers, safe from any thread.
class AnswerCache {
public:
    std::optional<nlohmann::json> objectForKey(const std::string& key) const;
    void setObjectForKey(const nlohmann::json& value, const std::string& key);
    void removeAllObjects();

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, nlohmann::json> entries_;
};

}  // namespace HXLinkInfoService
