#include "Classes/Controllers/Giphy/HXGiphySearchResult.h"

#include "Platform/Foundation/ClampedNumber.h"

#include <algorithm>
#include <cmath>

namespace {

const nlohmann::json& member(const nlohmann::json& object, const char* key) {
    static const nlohmann::json none;
    if (!object.is_object()) return none;
    auto it = object.find(key);
    return it == object.end() ? none : *it;
}

double numberOf(const nlohmann::json& v) {
    double d = 0;
    if (v.is_number()) d = v.get<double>();
    else if (v.is_string()) {
        try {
            d = std::stod(v.get<std::string>());
        } catch (...) {
            d = 0;
        }
    }
    return std::isfinite(d) ? d : 0;
}

std::string stringOf(const nlohmann::json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

}  // namespace

HXGiphySearchResult::HXGiphySearchResult(const nlohmann::json& dictionary) : dict(dictionary) {
    identifier = stringOf(member(dict, "id"));
    type = stringOf(member(dict, "type"));
    link = stringOf(member(dict, "url"));
    const auto& source = member(dict, "source");
    if (source.is_string()) referringURL = source.get<std::string>();
    const auto& original = member(member(dict, "images"), "original");
    double bytes = numberOf(member(original, "size"));
    double frames = numberOf(member(original, "frames"));
    // Counts: a negative one is none.
    numberOfBytesInOriginal = clampedInteger<long long>(std::max(0.0, bytes));
    numberOfFramesInOriginal = clampedInteger<long long>(std::max(0.0, frames));
    sizeOfOriginal = sizeForImageVariation(HXGiphyImageVariationOriginal);
}

std::optional<std::string> HXGiphySearchResult::keyNameForImageVariation(int variation) {
    static const char* const keys[] = {"original",    "fixed_height",            "fixed_height_downsampled", "fixed_height_still",
                                       "fixed_width", "fixed_width_downsampled", "fixed_width_still"};
    if (variation < 0 || variation > 6) return std::nullopt;
    return std::string(keys[variation]);
}

std::optional<std::string> HXGiphySearchResult::urlForImageVariation(int variation) const {
    auto key = keyNameForImageVariation(variation);
    if (!key) return std::nullopt;
    const auto& url = member(member(member(dict, "images"), key->c_str()), "url");
    if (!url.is_string() || url.get<std::string>().empty()) return std::nullopt;
    return url.get<std::string>();
}

CGSize HXGiphySearchResult::sizeForImageVariation(int variation) const {
    auto key = keyNameForImageVariation(variation);
    if (!key) return {0, 0};
    const auto& rendition = member(member(dict, "images"), key->c_str());
    return {numberOf(member(rendition, "width")), numberOf(member(rendition, "height"))};
}

std::string HXGiphySearchResult::debugDescription() const { return identifier + " " + link + " " + type; }
