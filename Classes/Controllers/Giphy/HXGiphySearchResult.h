#pragma once
// One GIF of the GIF search service (or of the curated GIF list, which has the same form), with
// its renditions: the original, and fixed-height and fixed-width ones by number.

#include "Platform/CoreGraphics/CGGeometry.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

// The renditions by number.
enum HXGiphyImageVariation : int {
    HXGiphyImageVariationOriginal = 0,
    HXGiphyImageVariationFixedHeight = 1,
    HXGiphyImageVariationFixedHeightDownsampled = 2,
    HXGiphyImageVariationFixedHeightStill = 3,
    HXGiphyImageVariationFixedWidth = 4,
    HXGiphyImageVariationFixedWidthDownsampled = 5,
    HXGiphyImageVariationFixedWidthStill = 6,
};

class HXGiphySearchResult {
public:
    explicit HXGiphySearchResult(const nlohmann::json& dictionary);
    static std::shared_ptr<HXGiphySearchResult> initWithDictionary(const nlohmann::json& dictionary) {
        return std::make_shared<HXGiphySearchResult>(dictionary);
    }

    std::string identifier;
    std::string type;
    std::string link;
    std::optional<std::string> referringURL;
    CGSize sizeOfOriginal{0, 0};
    long long numberOfBytesInOriginal = 0;
    long long numberOfFramesInOriginal = 0;
    nlohmann::json dict;

    // The rendition's address; none for an unknown number or a missing one.
    std::optional<std::string> urlForImageVariation(int variation) const;
    CGSize sizeForImageVariation(int variation) const;
    static std::optional<std::string> keyNameForImageVariation(int variation);
    std::string debugDescription() const;
};
