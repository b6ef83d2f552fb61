// An answer: status, header fields, body bytes and the URL it finally came from.
#pragma once

#include "Platform/Net/HTTPHeaders.h"
#include "Platform/Net/NetError.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace Net {

// The outcome of reading a body as JSON: the value, or the error when the body is not JSON.
struct JSONResult {
    nlohmann::json value;
    std::optional<NetError> error;
    bool ok() const { return !error.has_value(); }
};

struct HTTPResponse {
    int statusCode = 0;
    HTTPHeaders allHeaderFields;
    std::string body;
    // The URL of the last request made (after redirects).
    std::string URL;
    // The announced body length, -1 when unknown.
    int64_t expectedContentLength = -1;

    // The media type of "Content-Type", lower case, without parameters ("application/json").
    std::string MIMEType() const;
    // The "charset" parameter of "Content-Type", lower case, or "".
    std::string textEncodingName() const;

    // Reads the body as JSON (an empty or blank body reads as null without error); a body that is
    // not JSON gives an error of the JSON reader's domain with code 3840.
    JSONResult parseJSON() const;

    static JSONResult parseJSONData(const std::string& bytes);
};

}  // namespace Net
