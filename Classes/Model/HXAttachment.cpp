#include "Classes/Model/HXAttachment.h"

#include "Classes/Model/HXModelValues.h"

#include "Platform/Foundation/NSString.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UIScreen.h"

#include <cmath>
#include <cstdio>

using HXModelValues::member;

namespace {
std::optional<double> coordinate(const nlohmann::json& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return NSString::doubleValue(value.get<std::string>());
    return std::nullopt;
}
std::string setting(const char* key, const char* fallback) {
    auto value = NSUserDefaults::standardUserDefaults().objectForKey(key);
    if (value.is_string()) return value.get<std::string>();
    return fallback;
}
}  // namespace

std::string HXAttachment::staticMapHost() { return setting(kStaticMapHostKey, kDefaultStaticMapHost); }
std::string HXAttachment::staticMapAPIKey() { return setting(kStaticMapAPIKeyKey, kDefaultStaticMapAPIKey); }
std::string HXAttachment::staticMapBaseURL() {
    std::string base = setting(kStaticMapBaseURLKey, "");
    if (base.rfind("https://", 0) != 0 && base.rfind("http://", 0) != 0) return "https://" + staticMapHost();
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

bool HXAttachment::hasCoordinates(const nlohmann::json& lat, const nlohmann::json& lng) {
    auto a = coordinate(lat);
    auto b = coordinate(lng);
    return a && b && std::isfinite(*a) && std::isfinite(*b) && !(*a == 0 && *b == 0);
}

void HXAttachment::updateWithDictionary(const nlohmann::json& dictionary) {
    auto text = [&](const char* key, const char* attribute) {
        const auto& v = member(dictionary, key);
        if (v.is_string()) safeSetStringWithValueForKeyClearIfNil(v, attribute, false);
    };
    text("type", HXAttachmentAttributes::type);
    text("url", HXAttachmentAttributes::url);
    text("preview_url", HXAttachmentAttributes::videoThumbnailURL);
    text("name", HXAttachmentAttributes::venueName);
    safeSetDoubleWithValueForKeyClearIfNil(member(dictionary, "lat"), HXAttachmentAttributes::lat, false);
    safeSetDoubleWithValueForKeyClearIfNil(member(dictionary, "lng"), HXAttachmentAttributes::lng, false);
    text("source_url", HXAttachmentAttributes::sourceURL);
    auto kind = type();
    if (kind && *kind == "undeliverable_members" && member(dictionary, "guids").is_array()) {
        safeSetDictionaryForKeyClearIfNil({{"guids", member(dictionary, "guids")}}, HXAttachmentAttributes::transformableData, false);
    } else if (kind && *kind == "autokicked_member" && member(dictionary, "user_id").is_string()) {
        safeSetDictionaryForKeyClearIfNil({{"user_id", member(dictionary, "user_id")}}, HXAttachmentAttributes::transformableData, false);
    }
    updateMapURL();
}

void HXAttachment::updateWithCheckInDictionary(const nlohmann::json& dictionary) {
    const auto& name = member(dictionary, "name");
    const auto& lat = member(dictionary, "lat");
    const auto& lng = member(dictionary, "lng");
    if (name.is_null() || lat.is_null() || lng.is_null()) return;
    safeSetStringWithValueForKeyClearIfNil("location", HXAttachmentAttributes::type, false);
    safeSetStringWithValueForKeyClearIfNil(name, HXAttachmentAttributes::venueName, false);
    safeSetDoubleWithValueForKeyClearIfNil(lat, HXAttachmentAttributes::lat, false);
    safeSetDoubleWithValueForKeyClearIfNil(lng, HXAttachmentAttributes::lng, false);
    updateMapURL();
}

std::optional<nlohmann::json> HXAttachment::postDictionary() const {
    auto kind = type();
    if (!kind || kind->empty()) return std::nullopt;
    nlohmann::json out = nlohmann::json::object();
    out["type"] = *kind;
    bool isLocation = *kind == "location";
    if (!isLocation) {
        if (auto u = url()) out["url"] = *u;
    }
    if (auto v = venueName()) out["name"] = *v;
    auto la = lat();
    auto ln = lng();
    if (la && ln && !(*la == 0 && *ln == 0)) {
        out["lat"] = NSString::stringValue(*la);
        out["lng"] = NSString::stringValue(*ln);
    }
    if (auto p = videoThumbnailURL()) out["preview_url"] = *p;
    if (auto s = sourceURL()) out["source_url"] = *s;
    return out;
}

void HXAttachment::updateMapURL() {
    if (!isLocationAttachment()) return;
    bool pad = UIDevice::currentDevice()->userInterfaceIdiom() == UIUserInterfaceIdiomPad;
    double width = pad ? 420 - 9 : 234 - 7;
    double height = std::floor(width * 0.5);
    double scale = 1;
    if (auto* screen = UIScreen::mainScreen(); screen && screen->scale() > 0) scale = screen->scale();
    // Built as text of any length: a coordinate read from outside may be any number.
    auto number = [](const char* format, double value) {
        int length = std::snprintf(nullptr, 0, format, value);
        std::string text(static_cast<std::size_t>(std::max(length, 0)), '\0');
        std::snprintf(text.data(), text.size() + 1, format, value);
        return text;
    };
    std::string query = "/maps/api/staticmap?zoom=13&size=" + number("%.0f", width) + "x" + number("%.0f", height) +
                        "&maptype=roadmap&sensor=true&scale=" + number("%.0f", scale) + "&markers=color:green%7C" +
                        number("%f", latValue()) + "," + number("%f", lngValue()) + "&key=";
    std::string address = staticMapBaseURL() + query + staticMapAPIKey();
    safeSetStringWithValueForKeyClearIfNil(address, HXAttachmentAttributes::url, false);
}

bool HXAttachment::isPhotoAttachment() const {
    auto kind = type();
    auto u = url();
    return kind && *kind == "image" && u && !u->empty();
}

bool HXAttachment::isLocationAttachment() const {
    auto kind = type();
    auto la = lat();
    auto ln = lng();
    return kind && *kind == "location" && la && ln && !(*la == 0 && *ln == 0);
}

bool HXAttachment::isVideoAttachment() const {
    auto kind = type();
    return kind && *kind == "video";
}
