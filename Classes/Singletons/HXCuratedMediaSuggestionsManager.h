#pragma once
// The curated selection of images, videos and GIFs the media search pages show before the user has
// searched: one JSON file on the storage service ("hx-curated-media/production.json" under the
// setting "HXCuratedMediaBaseURL"), fetched on request and kept whole in the cache across launches
// under "curatedSuggestedMedia". Each page reads its kind's section from the cache; a page that
// finds none asks for a new fetch. Everything runs on the main thread; answers arrive there.

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Net {
class HTTPClient;
}

inline constexpr const char* kHXCuratedMediaBaseURLKey = "HXCuratedMediaBaseURL";
inline constexpr const char* kHXCuratedMediaBaseURLDefault = "https://files.huxlo.com/";
inline constexpr const char* kHXCuratedMediaPath = "hx-curated-media/production.json";
inline constexpr const char* kHXCuratedSuggestedMediaCacheKey = "curatedSuggestedMedia";
inline constexpr const char* kHXCuratedSuggestionsUpdated = "kHX_CURATED_SUGGESTIONS_UPDATED";

class HXCuratedMediaSuggestionsManager : public std::enable_shared_from_this<HXCuratedMediaSuggestionsManager> {
public:
    // Kinds of media.
    enum : int { kImage = 0, kVideo = 1, kGIF = 2 };

    static HXCuratedMediaSuggestionsManager& sharedManager();

    // The client made on the first fetch, with the storage service's root as its base.
    std::shared_ptr<Net::HTTPClient> httpClient();
    // Starts a fetch of the curated file and returns at once.
    void updateSuggestions();
    // The section of that kind in the stored file; none (and a new fetch) when there is none.
    std::optional<nlohmann::json> suggestionsForType(int type);
    // "image", "video", "gif"; "unknown" for any other kind.
    static std::string suggestionKeyForType(int type);
    // Stores a fetched file whole and announces it; anything but a dictionary is ignored.
    void handleSuggestions(const nlohmann::json& suggestions);

    static void resetForTesting();

private:
    std::mutex mutex_;
    std::shared_ptr<Net::HTTPClient> httpClient_;
};
