#pragma once
// One attachment of a message: a photo, a video, a location with its venue, or one of the
// service's notices about members. It reads the attachment objects of the message JSON and the
// location of a check-in, writes itself back for an outgoing message, and for a location builds
// the address of its static map image.

#include "Classes/Model/_HXAttachment.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

class HXAttachment : public _HXAttachment {
public:
    // The static map service: host and key are settings (user defaults "HXStaticMapHost" and
    // "HXStaticMapAPIKey"); the image is always fetched over https.
    static constexpr const char* kStaticMapHostKey = "HXStaticMapHost";
    static constexpr const char* kStaticMapAPIKeyKey = "HXStaticMapAPIKey";
    static constexpr const char* kDefaultStaticMapHost = "maps.googleapis.com";
    static constexpr const char* kDefaultStaticMapAPIKey = "";
    static std::string staticMapHost();
    static std::string staticMapAPIKey();
    // "HXStaticMapBaseURL" (scheme and host, for a service of one's own) when it is an http or
    // https address, otherwise "https://" and the host.
    static constexpr const char* kStaticMapBaseURLKey = "HXStaticMapBaseURL";
    static std::string staticMapBaseURL();

    // Whether a latitude and longitude make a place: both read as numbers and not both 0 (a
    // place on the equator or the prime meridian is a place; 0,0 is what "no place" is sent as).
    static bool hasCoordinates(const nlohmann::json& lat, const nlohmann::json& lng);

    void updateWithDictionary(const nlohmann::json& dictionary) override;
    void updateWithCheckInDictionary(const nlohmann::json& dictionary);
    // The attachment as an outgoing message carries it; none without a type.
    std::optional<nlohmann::json> postDictionary() const;
    void updateMapURL();
    bool isPhotoAttachment() const;
    bool isLocationAttachment() const;
    bool isVideoAttachment() const;
};
