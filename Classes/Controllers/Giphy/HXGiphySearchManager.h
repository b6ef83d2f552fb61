#pragma once
// The GIF search: one page of GIFs by offset from the GIF service (its API base is the setting
// "HXGiphyAPIBaseURL", its key the setting "HXGiphyAPIKey"). GIFs too large to send (over 199
// frames, or 3 MiB or more in the original) are dropped. The curated GIF list goes through the
// same filter. An outside service: no session token, no bad-response counting, no addresses in
// the log (they carry the key).

#include "Classes/Controllers/Giphy/HXGiphySearchResult.h"
#include "Classes/Controllers/Seekra/HXSeekraSearchManager.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* kHXGiphyAPIBaseURLKey = "HXGiphyAPIBaseURL";
inline constexpr const char* kHXGiphyAPIBaseURLDefault = "https://api.giphy.com/";
inline constexpr const char* kHXGiphyAPIKeyKey = "HXGiphyAPIKey";
inline constexpr const char* kHXGiphyAPIKeyDefault = "huxlo4gifs001";
inline constexpr const char* kHXGiphySearchPath = "v1/gifs/search";
inline constexpr long long kHXGiphyMaximumFrames = 199;
inline constexpr long long kHXGiphyMaximumBytes = 3145728 - 1;

class HXGiphySearchManager {
public:
    using Completion = std::function<void(std::optional<std::vector<std::shared_ptr<HXGiphySearchResult>>> results,
                                          bool hasMore, std::optional<HXSearchError> error)>;

    explicit HXGiphySearchManager(std::string apiKey);
    static std::shared_ptr<HXGiphySearchManager> initWithAPIKey(std::string apiKey) {
        return std::make_shared<HXGiphySearchManager>(std::move(apiKey));
    }
    // The key from the settings.
    static std::string applicationAPIKey();

    const std::string& apiKey() const { return apiKey_; }
    std::shared_ptr<Net::HTTPClient> httpClient() const { return httpClient_; }

    void searchWithQueryLimitOffsetCompletion(const std::string& query, long limit, long offset, Completion completion);
    nlohmann::json requestParamsForSearchLimitOffset(const std::string& query, long limit, long offset) const;
    // Calls the completion at once with the kept records of the list, no more, no error.
    void processSuggestionsCompletion(const nlohmann::json& suggestions, const Completion& completion);
    // A whole answer ("data") or an array of result objects; entries that are not objects are skipped.
    static std::vector<std::shared_ptr<HXGiphySearchResult>> processResults(const nlohmann::json& results);

private:
    std::string apiKey_;
    std::shared_ptr<Net::HTTPClient> httpClient_;
};
