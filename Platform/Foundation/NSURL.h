// A parsed URL (RFC 3986 parts). URLWithString refuses text that may not stand in a URL, as the
// platform does: blanks, non-ASCII characters, "\"<>\\^`{|}", a broken percent escape, a bad port.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct NSURLQueryItem {
    std::string name;
    std::optional<std::string> value;  // none for "flag" without an equals sign

    friend bool operator==(const NSURLQueryItem&, const NSURLQueryItem&) = default;
};

class NSURL {
public:
    static std::optional<NSURL> URLWithString(std::string_view text);
    // A file URL of an absolute path ("file:///tmp/a%20b").
    static NSURL fileURLWithPath(std::string_view path);

    const std::string& absoluteString() const { return text_; }
    // Lower-case scheme ("http"), empty for a relative reference.
    const std::string& scheme() const { return scheme_; }
    // The host as written, brackets of an IPv6 literal removed; empty when the URL has no authority.
    const std::string& host() const { return host_; }
    std::optional<int> port() const { return port_; }
    std::optional<std::string> user() const { return user_; }
    std::optional<std::string> password() const { return password_; }
    // The path, percent-decoded ("/a b"); the raw form is percentEncodedPath.
    std::string path() const;
    const std::string& percentEncodedPath() const { return path_; }
    // The raw query after "?", none when there is no "?".
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }
    // The decoded path's parts: "/a/b" -> {"/", "a", "b"}.
    std::vector<std::string> pathComponents() const;
    std::string lastPathComponent() const;
    std::string pathExtension() const;
    bool isFileURL() const { return scheme_ == "file"; }

    // Appends one path component, percent-encoded as a single segment (a "/" in it is escaped).
    NSURL URLByAppendingPathComponent(std::string_view component) const;
    // The query's items, names and values percent-decoded ("+" stays "+"); an item whose name or value
    // cannot be decoded is left out.
    std::vector<NSURLQueryItem> queryItems() const;

    friend bool operator==(const NSURL& a, const NSURL& b) { return a.text_ == b.text_; }

private:
    NSURL() = default;
    void rebuild();

    std::string text_;
    std::string scheme_;
    bool hasAuthority_ = false;
    std::optional<std::string> user_;
    std::optional<std::string> password_;
    std::string host_;
    bool bracketedHost_ = false;
    std::optional<int> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};
