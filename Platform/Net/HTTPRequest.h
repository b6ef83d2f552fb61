// A request to send: method, absolute URL, header fields, body and the transfer rules.
#pragma once

#include "Platform/Net/HTTPHeaders.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Net {

// A request body: in-memory bytes and whole files, sent in order. Files are read while the body
// is sent, so a large video is never held in memory.
class HTTPBody {
public:
    struct Segment {
        std::string bytes;     // used when filePath is empty
        std::string filePath;  // a file sent whole
        uint64_t fileLength = 0;
    };

    HTTPBody() = default;
    static HTTPBody fromBytes(std::string bytes);

    void appendBytes(std::string bytes);
    // False when the file cannot be read.
    bool appendFile(const std::string& path);

    uint64_t length() const;
    bool empty() const { return length() == 0; }
    const std::vector<Segment>& segments() const { return segments_; }
    // The whole body in memory (files read); for small bodies and tests.
    std::string bytes() const;

private:
    std::vector<Segment> segments_;
};

struct HTTPRequest {
    std::string method = "GET";
    std::string url;
    HTTPHeaders headers;
    HTTPBody body;
    // Seconds without any progress (connecting, sending or receiving) before the request fails
    // with a time-out, as the platform's request time-out works.
    double timeoutInterval = 60.0;
    // Redirects followed before the request fails with "too many HTTP redirects"; 0 follows none
    // and answers the redirect itself.
    int maximumRedirects = 16;
    // Header fields that are dropped when a redirect leads to another scheme, host or port, so
    // credentials reach only the host the caller addressed.
    std::vector<std::string> headersSentOnlyToOriginalHost = {"Authorization", "Proxy-Authorization", "Cookie"};

    HTTPRequest() = default;
    HTTPRequest(std::string method, std::string url) : method(std::move(method)), url(std::move(url)) {}

    void setValueForHTTPHeaderField(std::string value, std::string_view field) { headers.set(field, std::move(value)); }
    std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const { return headers.get(field); }
    void setHTTPBody(std::string bytes) { body = HTTPBody::fromBytes(std::move(bytes)); }
};

}  // namespace Net
