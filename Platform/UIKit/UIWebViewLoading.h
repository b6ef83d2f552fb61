#pragma once
// What the web view needs to fetch and read a page: resolving a link against the page's address,
// fetching an address (http and https through the HTTP client, file addresses from disk) with a
// cap on the bytes, and turning a body into UTF-8 HTML. Answers always arrive on the main queue.

#include "Platform/Net/HTTPHeaders.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace UIWebViewLoading {

// The address a reference names when it appears on a page at `base` (RFC 3986 resolution, with
// blanks, non-ASCII bytes and other characters a URL may not hold percent-encoded first, as
// browsers do). None when the result is no valid absolute URL.
std::optional<std::string> resolveURL(const std::string& base, const std::string& reference);

// The lower-case scheme of an absolute address ("" when there is none).
std::string schemeOf(const std::string& url);
// The address without its fragment.
std::string withoutFragment(const std::string& url);
// Scheme, host and port, for telling whether two addresses belong to the same site.
std::string originOf(const std::string& url);

struct FetchRequest {
    std::string url;
    Net::HTTPHeaders headers;
    double timeoutInterval = 60;
    size_t maximumBytes = 0;      // the body is cut off (and the fetch fails) past this
    bool followRedirects = false; // false: a redirect answer comes back as it is
};

struct FetchResult {
    // Transport outcome: empty domain on an answer.
    std::string errorDomain;
    int errorCode = 0;
    std::string errorDescription;
    bool exceededMaximumBytes = false;

    int statusCode = 0;           // 200 for a file read
    std::string finalURL;
    std::string mimeType;         // lower case, no parameters
    std::string charset;          // lower case, "" when not given
    std::string location;         // "Location" of a redirect answer
    std::string body;

    bool failed() const { return !errorDomain.empty(); }
};

// One fetch in flight; cancel() drops its answer (the callback is then never called).
class Fetch {
public:
    virtual ~Fetch() = default;
    virtual void cancel() = 0;
};

// Starts the fetch; `done` runs later on the main queue unless cancelled. Only http, https and
// file addresses are fetched; any other ends with "unsupported URL".
std::shared_ptr<Fetch> start(const FetchRequest& request, std::function<void(FetchResult)> done);

// The media type a file's extension stands for ("text/html" when unknown).
std::string mimeTypeForPath(const std::string& path);
// Whether the bytes look like an image the page can show (JPEG, PNG, GIF).
bool looksLikeImage(const std::string& bytes);

// The body as UTF-8 text: the charset given (or declared by a <meta> near the top; UTF-8 when
// none), invalid sequences replaced. None when the bytes are not text at all (they hold NUL
// bytes).
std::optional<std::string> decodeText(const std::string& body, const std::string& charset);

// Text with "&", "<", ">" and quotes written as entities.
std::string escapeHTML(const std::string& text);

}  // namespace UIWebViewLoading
