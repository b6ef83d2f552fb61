#pragma once
// The web image and video search: one page of results at a time from the media proxy (its
// endpoint, ending in "json.aspx", is the setting "HXWebMediaSearchURL"). Results already shown in
// the same search (the caller's unique-URL set) and videos from blacklisted hosts are dropped;
// the caller hears whether more exist and where the next page starts. Curated entries become the
// same records. The proxy is an outside service: its requests carry no session token, are not
// counted by the bad-response counter, and their addresses never reach the log.

#include "Classes/Controllers/Seekra/HXSeekraMedia.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Net {
class HTTPClient;
struct NetError;
}

inline constexpr const char* kHXWebMediaSearchURLKey = "HXWebMediaSearchURL";
inline constexpr const char* kHXWebMediaSearchURLDefault = "https://search.huxlo.com/json.aspx";

// The result URLs of one search, shared by a page and its client's answers under one lock.
class HXUniqueURLSet {
public:
    static std::shared_ptr<HXUniqueURLSet> create() { return std::make_shared<HXUniqueURLSet>(); }
    // Adds the URL; false when it was there already.
    bool insert(const std::string& url);
    bool contains(const std::string& url) const;
    void removeAllObjects();
    size_t count() const;

private:
    mutable std::mutex mutex_;
    std::set<std::string> urls_;
};

struct HXSearchError {
    int code = 0;
    std::string description;
};

class HXSeekraSearchManager : public std::enable_shared_from_this<HXSeekraSearchManager> {
public:
    // (results or none, hasMore, nextIndex, error or none); always on the main queue, once per request.
    using FinishBlock = std::function<void(std::optional<std::vector<std::shared_ptr<HXSeekraMedia>>> results, bool hasMore,
                                           long nextIndex, std::optional<HXSearchError> error)>;

    static std::shared_ptr<HXSeekraSearchManager> create() { return std::make_shared<HXSeekraSearchManager>(); }

    void searchForImageWithQueryWithResultAmountAtIndexUniqueURLSWithFinishBlock(
        const std::string& query, int amount, long index, std::shared_ptr<HXUniqueURLSet> uniqueURLS, FinishBlock finish);
    void searchForVideoWithQueryWithResultAmountAtIndexUniqueURLSWithFinishBlock(
        const std::string& query, int amount, long index, std::shared_ptr<HXUniqueURLSet> uniqueURLS, FinishBlock finish);
    void searchWithURLWithQueryWithResultAmountUniqueURLSWithFinishBlock(const std::string& url, const std::string& query,
                                                                         int amount, std::shared_ptr<HXUniqueURLSet> uniqueURLS,
                                                                         FinishBlock finish);

    // The answer's records, from its raw body (what arrives when the request succeeds).
    struct Answer {
        std::vector<std::shared_ptr<HXSeekraMedia>> records;
        bool hasMore = false;
        long nextIndex = 0;
    };
    static Answer processAnswer(const std::string& body, HXUniqueURLSet& uniqueURLS);
    static std::vector<std::shared_ptr<HXSeekraMedia>> processImageResultsUniqueURLS(const nlohmann::json& results,
                                                                                     HXUniqueURLSet& uniqueURLS);
    static std::vector<std::shared_ptr<HXSeekraMedia>> processVideoResultsUniqueURLS(const nlohmann::json& results,
                                                                                     HXUniqueURLSet& uniqueURLS);
    // Curated entries that are not objects, or lack usable addresses, are skipped.
    static std::vector<std::shared_ptr<HXSeekraMedia>> processCuratedContent(const nlohmann::json& entries);
    static bool domainIsBlacklisted(const std::string& host);
    static const std::vector<std::string>& blacklist();

    // The endpoint of the proxy, from the setting.
    static std::string searchEndpointURL();

private:
    std::shared_ptr<Net::HTTPClient> client();
    std::shared_ptr<Net::HTTPClient> client_;
};
