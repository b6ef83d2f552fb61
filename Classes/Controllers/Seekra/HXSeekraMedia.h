#pragma once
// One web image or web video found by the search, or one curated entry shown before a search.

#include <memory>
#include <optional>
#include <string>

class HXSeekraMedia {
public:
    static std::shared_ptr<HXSeekraMedia> create() { return std::make_shared<HXSeekraMedia>(); }

    std::string thumbnailURL;
    // The picture itself, or a video's play page: what a pick sends.
    std::string fullSizeURL;
    std::optional<std::string> referringURL;
    std::optional<std::string> title;
    // Milliseconds.
    std::optional<long long> runtime;
};
