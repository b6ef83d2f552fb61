/*
 * Resolves the references a page holds, fetches what they name and turns the bytes into text.
 * Addresses are handled as strings: split takes them apart, resolveURL picks the pieces of the
 * result from reference and base, and compose joins them again. A fetch begins in start, which
 * chooses by scheme between a disk read, a refusal and an HTTP task, and each way ends in one
 * FetchResult. The flag that cancel() sets is shared with the pending callbacks, which test it
 * just before they would call `done`. decodeText can then take the body and charset of that
 * result.
 */
#include "Platform/UIKit/UIWebViewLoading.h"

#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/NSURL.h"
#include "Platform/Net/HTTPTask.h"
#include "Platform/Net/NetError.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <vector>

namespace UIWebViewLoading {

namespace {

// An address cut at its delimiters, which are not stored. An empty authority, query or fragment
// differs from an absent one, so compose can write back a bare "//", "?" or "#".
struct Parts {
    std::string scheme;
    bool hasAuthority = false;
    std::string authority;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Cuts from left to right, each part beginning where the last one ended, so a "?" after the "#"
// stays in the fragment. It doesn't decode or reject anything; text with no delimiters becomes the
// path.
Parts split(const std::string& s) {
    Parts p;
    size_t i = 0;
    size_t colon = s.find(':');
    if (colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(s[0]))) {
        // A colon ends a scheme only if what stands before it could be one. In "a/b:c" the slash
        // rules that out, so the whole text stays a path.
        bool valid = true;
        for (size_t k = 0; k < colon; ++k) {
            unsigned char c = static_cast<unsigned char>(s[k]);
            if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') valid = false;
        }
        if (valid) {
            p.scheme = lower(s.substr(0, colon));
            i = colon + 1;
        }
    }
    if (s.compare(i, 2, "//") == 0) {
        p.hasAuthority = true;
        size_t end = s.find_first_of("/?#", i + 2);
        if (end == std::string::npos) end = s.size();
        p.authority = s.substr(i + 2, end - i - 2);
        i = end;
    }
    size_t end = s.find_first_of("?#", i);
    if (end == std::string::npos) end = s.size();
    p.path = s.substr(i, end - i);
    i = end;
    if (i < s.size() && s[i] == '?') {
        end = s.find('#', i);
        if (end == std::string::npos) end = s.size();
        p.query = s.substr(i + 1, end - i - 1);
        i = end;
    }
    if (i < s.size() && s[i] == '#') p.fragment = s.substr(i + 1);
    return p;
}

// Moves the path from `in` to `out` one segment at a time, dropping "." and letting ".." take back
// the last segment moved. "/a/b/../c" first gives out "/a/b" with "/../c" left; that becomes "/c",
// out shrinks to "/a", and the result is "/a/c".
std::string removeDotSegments(std::string in) {
    std::string out;
    while (!in.empty()) {
        if (in.rfind("../", 0) == 0) {
            in.erase(0, 3);
        } else if (in.rfind("./", 0) == 0) {
            in.erase(0, 2);
        } else if (in.rfind("/./", 0) == 0) {
            // The slash is kept for the next segment, so a path ending in "/." still ends in a
            // slash: "/a/." gives "/a/".
            in.replace(0, 3, "/");
        } else if (in == "/.") {
            in = "/";
        } else if (in.rfind("/../", 0) == 0 || in == "/..") {
            in = in.size() == 3 ? std::string("/") : in.replace(0, 4, "/");
            // With nothing left in `out` there is nothing to take back, so surplus ".." segments
            // stop at the root: "/../x" gives "/x".
            size_t slash = out.rfind('/');
            out.erase(slash == std::string::npos ? 0 : slash);
        } else if (in == "." || in == "..") {
            in.clear();
        } else {
            size_t start = in[0] == '/' ? 1 : 0;
            size_t next = in.find('/', start);
            if (next == std::string::npos) next = in.size();
            out += in.substr(0, next);
            in.erase(0, next);
        }
    }
    return out;
}

std::string compose(const Parts& p) {
    std::string s;
    if (!p.scheme.empty()) s += p.scheme + ":";
    if (p.hasAuthority) s += "//" + p.authority;
    s += p.path;
    if (p.query) s += "?" + *p.query;
    if (p.fragment) s += "#" + *p.fragment;
    return s;
}

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// A reference as pages write it, made fit to parse: outer blanks trimmed, tabs and line breaks
// dropped, and what a URL may not hold percent-encoded.
std::string cleanReference(const std::string& raw) {
    // The form feed is trimmed at the ends only; inside the reference it is percent-encoded, while
    // tabs and line breaks are dropped there.
    auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
    size_t b = 0, e = raw.size();
    while (b < e && blank(static_cast<unsigned char>(raw[b]))) ++b;
    while (e > b && blank(static_cast<unsigned char>(raw[e - 1]))) --e;
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (size_t i = b; i < e; ++i) {
        unsigned char c = static_cast<unsigned char>(raw[i]);
        if (c == '\t' || c == '\n' || c == '\r') continue;
        bool encode = c <= 0x20 || c >= 0x7f || std::string_view("\"<>\\^`{|}").find(char(c)) != std::string_view::npos;
        // A "%" that already begins an escape is kept, so encoded text is not encoded twice. "%41"
        // stays as it is and "100%" becomes "100%25".
        if (c == '%' && !(i + 2 < e && isHex(raw[i + 1]) && isHex(raw[i + 2]))) encode = true;
        if (encode) {
            // Works byte by byte, so a UTF-8 character of two bytes becomes two escapes: C3 A9 is
            // written "%C3%A9".
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}

// The handle for all three ways through start. For file reads and refused schemes `task` stays
// null and the flag alone holds back the answer.
class HTTPFetch : public Fetch {
public:
    void cancel() override {
        *cancelled = true;
        // The flag is set before this call, so a callback brought on by the task's cancelling
        // finds it set and stays silent.
        if (task) task->cancel();
    }
    // Held jointly with the callbacks, which can therefore still read it after the handle itself
    // is gone.
    std::shared_ptr<bool> cancelled = std::make_shared<bool>(false);
    std::shared_ptr<Net::HTTPTask> task;
};

// An empty description is replaced by the standard text for the code. The domain must not be
// empty, as FetchResult::failed() looks at nothing else.
FetchResult failure(const std::string& domain, int code, const std::string& url, std::string description = {}) {
    FetchResult r;
    r.errorDomain = domain;
    r.errorCode = code;
    r.errorDescription = description.empty() ? Net::localizedDescriptionForURLErrorCode(code) : std::move(description);
    r.finalURL = url;
    return r;
}

// Gives results known at once the same timing as network answers: `done` never runs inside start,
// so the caller has its handle first and can still cancel.
void deliverLater(std::shared_ptr<bool> cancelled, std::function<void(FetchResult)> done, FetchResult result) {
    DispatchQueue::main()->async([cancelled, done = std::move(done), result = std::move(result)]() mutable {
        if (!*cancelled) done(std::move(result));
    });
}

// Runs to its end within start, on the calling thread; only the delivery of its result is put off.
FetchResult readFile(const FetchRequest& request) {
    auto url = NSURL::URLWithString(request.url);
    // A file address may name no host or "localhost"; another host would mean a file on a
    // different machine.
    if (!url || (!url->host().empty() && lower(url->host()) != "localhost")) {
        return failure(Net::NSURLErrorDomain, Net::NSURLErrorUnsupportedURL, request.url);
    }
    std::string path = url->path();
    std::error_code ec;
    // Directories are turned away here along with missing files. The error_code form reports
    // trouble without throwing.
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) {
        return failure(Net::NSURLErrorDomain, -1100, request.url, "The requested URL was not found on this server.");
    }
    auto size = std::filesystem::file_size(path, ec);
    if (ec) return failure(Net::NSURLErrorDomain, Net::NSURLErrorCannotOpenFile, request.url);
    // Tested before the body is allocated, so a file over the cap is never read. A file of exactly
    // the cap passes, and a cap of 0 means none.
    if (request.maximumBytes > 0 && size > request.maximumBytes) {
        FetchResult r = failure(Net::NSURLErrorDomain, Net::NSURLErrorDataLengthExceedsMaximum, request.url);
        r.exceededMaximumBytes = true;
        return r;
    }
    std::ifstream in(path, std::ios::binary);
    std::string body(static_cast<size_t>(size), '\0');
    // A file that shrank since its size was taken gives a short read and so a failure, not a body
    // padded with NUL bytes.
    if (!in || !in.read(body.data(), static_cast<std::streamsize>(size))) {
        return failure(Net::NSURLErrorDomain, Net::NSURLErrorCannotOpenFile, request.url);
    }
    FetchResult r;
    r.statusCode = 200;
    r.finalURL = request.url;
    // The charset is left empty, so decodeText will look for a declaration in the page itself.
    r.mimeType = mimeTypeForPath(path);
    r.body = std::move(body);
    return r;
}

}  // namespace

std::string schemeOf(const std::string& url) { return split(url).scheme; }

std::string withoutFragment(const std::string& url) {
    size_t hash = url.find('#');
    return hash == std::string::npos ? url : url.substr(0, hash);
}

// The default port is written out, so an address that names port 443 under https compares equal to
// one that leaves it out. An address that cannot be parsed gives an empty string.
std::string originOf(const std::string& url) {
    auto u = NSURL::URLWithString(url);
    if (!u) return {};
    int port = u->port().value_or(u->scheme() == "https" ? 443 : u->scheme() == "http" ? 80 : 0);
    return u->scheme() + "://" + lower(u->host()) + ":" + std::to_string(port);
}

// Takes from the base only what the reference leaves out. With base path "/a/b" the reference
// "../c" merges to "/a/../c" and ends as "/c" on the base's scheme and authority.
std::optional<std::string> resolveURL(const std::string& base, const std::string& reference) {
    Parts r = split(cleanReference(reference));
    Parts b = split(base);
    Parts t;
    if (!r.scheme.empty()) {
        t = r;
        t.path = removeDotSegments(r.path);
    } else {
        // An address without a hierarchy ("about:blank", "mailto:...") is no base for a relative
        // reference other than a fragment.
        bool opaqueBase = !b.hasAuthority && (b.path.empty() || b.path[0] != '/');
        bool fragmentOnly = !r.hasAuthority && r.path.empty() && !r.query;
        if (opaqueBase && !fragmentOnly) return std::nullopt;
        if (r.hasAuthority) {
            t.hasAuthority = true;
            t.authority = r.authority;
            t.path = removeDotSegments(r.path);
            t.query = r.query;
        } else {
            // An empty path means the same page. Against "/p?x", "?q" gives "/p?q" while "#f"
            // keeps the query and gives "/p?x#f".
            if (r.path.empty()) {
                t.path = b.path;
                t.query = r.query ? r.query : b.query;
            } else {
                if (r.path[0] == '/') {
                    t.path = removeDotSegments(r.path);
                } else {
                    std::string merged;
                    if (b.hasAuthority && b.path.empty()) {
                        // A base that has a host but no path counts as the root; without the added
                        // slash the reference would run into the host name.
                        merged = "/" + r.path;
                    } else {
                        // Everything after the base's last slash is replaced, so "/a/b" and "/a/c"
                        // serve equally as base for "d", but "/a/b/" does not.
                        size_t slash = b.path.rfind('/');
                        merged = (slash == std::string::npos ? std::string() : b.path.substr(0, slash + 1)) + r.path;
                    }
                    t.path = removeDotSegments(merged);
                }
                t.query = r.query;
            }
            t.hasAuthority = b.hasAuthority;
            t.authority = b.authority;
        }
        t.scheme = b.scheme;
        // The base's own fragment is never inherited.
        t.fragment = r.fragment;
    }
    // Reached when the base is itself relative, so that no scheme could be taken from either side.
    if (t.scheme.empty()) return std::nullopt;
    std::string composed = compose(t);
    if (!NSURL::URLWithString(composed)) return std::nullopt;
    return composed;
}

// The task is fully set up, callbacks and queues included, before it is started at the end.
std::shared_ptr<Fetch> start(const FetchRequest& request, std::function<void(FetchResult)> done) {
    auto fetch = std::make_shared<HTTPFetch>();
    std::string scheme = schemeOf(request.url);
    if (scheme == "file") {
        deliverLater(fetch->cancelled, std::move(done), readFile(request));
        return fetch;
    }
    if (scheme != "http" && scheme != "https") {
        deliverLater(fetch->cancelled, std::move(done),
                     failure(Net::NSURLErrorDomain, Net::NSURLErrorUnsupportedURL, request.url));
        return fetch;
    }
    Net::HTTPRequest http("GET", request.url);
    http.headers = request.headers;
    http.timeoutInterval = request.timeoutInterval;
    http.maximumRedirects = request.followRedirects ? 10 : 0;
    auto task = Net::HTTPTask::create(std::move(http));
    // With this range an HTTP error status such as 404 still arrives as an answer with its body;
    // the failure block is left for transport trouble.
    task->setAcceptableStatusCodes(100, 599);
    if (request.maximumBytes > 0) task->setMaximumDownloadLength(static_cast<int64_t>(request.maximumBytes));
    task->setSuccessCallbackQueue(DispatchQueue::main());
    task->setFailureCallbackQueue(DispatchQueue::main());
    auto cancelled = fetch->cancelled;
    std::string url = request.url;
    task->setCompletionBlockWithSuccessFailure(
        [cancelled, done](const std::shared_ptr<Net::HTTPTask>& t) {
            if (*cancelled) return;
            FetchResult r;
            auto response = t->response();
            r.statusCode = response->statusCode;
            r.finalURL = response->URL;
            r.mimeType = response->MIMEType();
            r.charset = response->textEncodingName();
            r.location = response->allHeaderFields.value("Location");
            r.body = response->body;
            done(std::move(r));
        },
        [cancelled, done, url](const std::shared_ptr<Net::HTTPTask>& t, const Net::NetError& error) {
            if (*cancelled) return;
            FetchResult r = failure(error.domain, error.code, url, error.localizedDescription);
            // Going over the cap is reported as its own error in place of whatever the task gave,
            // matching what readFile does for a large file.
            if (t->exceededMaximumDownloadLength()) {
                r = failure(Net::NSURLErrorDomain, Net::NSURLErrorDataLengthExceedsMaximum, url);
                r.exceededMaximumBytes = true;
            }
            done(std::move(r));
        });
    fetch->task = task;
    task->start();
    return fetch;
}

std::string mimeTypeForPath(const std::string& path) {
    std::string ext = lower(std::filesystem::path(path).extension().string());
    if (ext == ".txt" || ext == ".text") return "text/plain";
    if (ext == ".png") return "image/png";
    if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
    if (ext == ".gif") return "image/gif";
    if (ext == ".css") return "text/css";
    return "text/html";
}

bool looksLikeImage(const std::string& b) {
    auto starts = [&](std::string_view magic) { return b.size() >= magic.size() && b.compare(0, magic.size(), magic) == 0; };
    return starts("\xFF\xD8\xFF") || starts("\x89PNG\r\n\x1A\n") || starts("GIF87a") || starts("GIF89a");
}

// Picks a charset in order of trust: a UTF-8 byte order mark, then the one given, then a <meta>
// declaration, then UTF-8. The conversion runs even from UTF-8 to UTF-8, which lets ICU replace
// invalid sequences.
std::optional<std::string> decodeText(const std::string& body, const std::string& givenCharset) {
    if (body.find('\0') != std::string::npos) return std::nullopt;
    std::string charset = lower(givenCharset);
    if (charset.empty()) {
        // A <meta charset> or http-equiv declaration near the top of the page.
        std::string head = lower(body.substr(0, 1024));
        size_t meta = head.find("<meta");
        while (meta != std::string::npos && charset.empty()) {
            size_t close = head.find('>', meta);
            std::string tag = head.substr(meta, close == std::string::npos ? std::string::npos : close - meta);
            // Finds both forms of declaration, since an http-equiv tag carries "charset=" inside
            // its content value. The name ends at the first character not allowed in one, such as
            // the closing quote.
            size_t at = tag.find("charset=");
            if (at != std::string::npos) {
                at += 8;
                while (at < tag.size() && (tag[at] == '"' || tag[at] == '\'' || tag[at] == ' ')) ++at;
                size_t end = at;
                while (end < tag.size() && (std::isalnum(static_cast<unsigned char>(tag[end])) || tag[end] == '-' ||
                                             tag[end] == '_' || tag[end] == ':' || tag[end] == '.')) {
                    ++end;
                }
                charset = tag.substr(at, end - at);
            }
            meta = head.find("<meta", meta + 5);
        }
    }
    std::string source = body;
    if (source.rfind("\xEF\xBB\xBF", 0) == 0) {
        source.erase(0, 3);
        charset = "utf-8";
    }
    if (charset.empty()) charset = "utf-8";
    UErrorCode status = U_ZERO_ERROR;
    // Opened only to learn whether ICU knows the name; an unknown one falls back to UTF-8 so the
    // page can still be shown.
    UConverter* probe = ucnv_open(charset.c_str(), &status);
    if (U_FAILURE(status) || !probe) {
        charset = "utf-8";
    }
    if (probe) ucnv_close(probe);
    status = U_ZERO_ERROR;
    // The first call has no room to write and only measures, so the overflow status is the
    // expected outcome. The second fills a buffer of exactly that length; the lacking terminator
    // is just a warning to ICU.
    int32_t length = ucnv_convert("UTF-8", charset.c_str(), nullptr, 0, source.data(), static_cast<int32_t>(source.size()),
                                  &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
    std::string out(static_cast<size_t>(length), '\0');
    status = U_ZERO_ERROR;
    ucnv_convert("UTF-8", charset.c_str(), out.data(), length, source.data(), static_cast<int32_t>(source.size()),
                 &status);
    if (U_FAILURE(status)) return std::nullopt;
    // Checked again because a conversion can yield NUL from bytes that held none.
    if (out.find('\0') != std::string::npos) return std::nullopt;
    return out;
}

// Goes over the input once, so the "&" of an entity just written is not escaped again. Escaping
// text twice does change it.
std::string escapeHTML(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace UIWebViewLoading
