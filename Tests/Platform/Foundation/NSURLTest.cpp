/*
 * Checks how URL text is split, decoded, extended and refused, and which bytes percent encoding
 * changes. Parsing yields an optional: the tests of valid text unwrap it, the test of bad text
 * expects it empty. The path getters hand out decoded text while the encoded path and
 * absoluteString keep the escapes, so a component has to be encoded on its way in to survive the
 * round trip. The tests share no state and can run in any order.
 */
#include "Platform/Foundation/NSURL.h"
#include "Platform/Foundation/PercentEncoding.h"

#include <gtest/gtest.h>

namespace {

TEST(NSURL, ParsesTheParts) {
    // The scheme is lowercased but the host keeps its case. The same path is read both ways below:
    // %20 becomes a space in path() and stays as written in percentEncodedPath().
    std::optional<NSURL> url = NSURL::URLWithString("HTTPS://user:pw@Example.com:8443/a/b%20c.jpg?x=1&y=2#top");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->host(), "Example.com");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->user(), "user");
    EXPECT_EQ(url->password(), "pw");
    EXPECT_EQ(url->path(), "/a/b c.jpg");
    EXPECT_EQ(url->percentEncodedPath(), "/a/b%20c.jpg");
    EXPECT_EQ(url->query(), "x=1&y=2");
    EXPECT_EQ(url->fragment(), "top");
    EXPECT_EQ(url->lastPathComponent(), "b c.jpg");
    EXPECT_EQ(url->pathExtension(), "jpg");
    EXPECT_EQ(url->pathComponents(), (std::vector<std::string>{"/", "a", "b c.jpg"}));

    // A missing path is an empty string, while a missing query or port is an empty optional, so
    // callers can tell "no query" from an empty one.
    std::optional<NSURL> bare = NSURL::URLWithString("http://example.com");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->path(), "");
    EXPECT_FALSE(bare->query());
    EXPECT_FALSE(bare->port());

    // The brackets are dropped from the host, and the colons inside them must not be taken for the
    // start of the port.
    std::optional<NSURL> ipv6 = NSURL::URLWithString("http://[::1]:8080/x");
    ASSERT_TRUE(ipv6);
    EXPECT_EQ(ipv6->host(), "::1");
    EXPECT_EQ(ipv6->port(), 8080);

    // Without "//" after the scheme there is no host part, so the @ does not split off a user and
    // everything after the colon is path.
    std::optional<NSURL> mail = NSURL::URLWithString("mailto:someone@example.com");
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->scheme(), "mailto");
    EXPECT_EQ(mail->host(), "");
    EXPECT_EQ(mail->path(), "someone@example.com");

    std::optional<NSURL> relative = NSURL::URLWithString("groups/42/messages?page=2");
    ASSERT_TRUE(relative);
    EXPECT_EQ(relative->scheme(), "");
    EXPECT_EQ(relative->path(), "groups/42/messages");
}

TEST(NSURL, RefusesTextThatIsNoURL) {
    // Covers raw spaces and non-ASCII bytes, broken or cut escapes, a port above 65535 or with a
    // letter in it, an unclosed bracket and a second #.
    const char* bad[] = {
        "",
        "http://example.com/a b",
        "http://example.com/\xC3\xA9",
        "http://example.com/%zz",
        "http://example.com/%4",
        "http://example.com:99999/",
        "http://example.com:80a/",
        "http://[::1/",
        "http://example.com/<script>",
        "http://example.com/a#b#c",
        "http://exa\"mple.com",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(NSURL::URLWithString(text).has_value());
    }
}

TEST(NSURL, AppendingAComponentKeepsItOneSegment) {
    NSURL base = *NSURL::URLWithString("https://api.example.com/v3/groups?x=1");
    EXPECT_EQ(base.URLByAppendingPathComponent("42").absoluteString(), "https://api.example.com/v3/groups/42?x=1");
    // The slash is encoded as %2F, so text from outside cannot add a path level or climb out of
    // /v3/groups. The query stays behind the new path.
    EXPECT_EQ(base.URLByAppendingPathComponent("../admin").absoluteString(),
              "https://api.example.com/v3/groups/..%2Fadmin?x=1");
    EXPECT_EQ(base.URLByAppendingPathComponent("a b?c#d").lastPathComponent(), "a b?c#d");
    // A path that already ends in a slash gets no second one.
    NSURL slash = *NSURL::URLWithString("https://h/");
    EXPECT_EQ(slash.URLByAppendingPathComponent("x").absoluteString(), "https://h/x");
    EXPECT_EQ(NSURL::fileURLWithPath("/tmp/a b").absoluteString(), "file:///tmp/a%20b");
    EXPECT_TRUE(NSURL::fileURLWithPath("/tmp/a b").isFileURL());
}

TEST(NSURL, QueryItemsAreDecodedAndBrokenOnesLeftOut) {
    // "flag" has no = and so no value, while "c=" has an empty one. A plus stays a plus. %FF is
    // not valid UTF-8, so that item is dropped and f, which follows it, is still returned.
    NSURL url = *NSURL::URLWithString("http://h/?a=1&b=x%20y&flag&c=&d=a+b&e=%E2%82%AC&bad=%FF&f=2");
    std::vector<NSURLQueryItem> expected = {
        {"a", "1"}, {"b", "x y"}, {"flag", std::nullopt}, {"c", ""}, {"d", "a+b"}, {"e", "\xE2\x82\xAC"}, {"f", "2"}};
    EXPECT_EQ(url.queryItems(), expected);
}

TEST(PercentEncoding, EncodesForPathsAndQueryValues) {
    EXPECT_EQ(PercentEncoding::encodePathSegment("a/b?c#d%e f"), "a%2Fb%3Fc%23d%25e%20f");
    EXPECT_EQ(PercentEncoding::encodePathSegment("user@host:1+2"), "user@host:1+2");
    EXPECT_EQ(PercentEncoding::encodePathSegment("."), "%252E");
    EXPECT_EQ(PercentEncoding::encodePathSegment(".."), "%252E%252E");
    EXPECT_EQ(PercentEncoding::encodePathSegment("a.."), "a..");
    // Here & = + and / are encoded too, since inside a value they could be read as separators or,
    // for the plus, as a space.
    EXPECT_EQ(PercentEncoding::encodeQueryValue("a b&c=d+e/f"), "a%20b%26c%3Dd%2Be%2Ff");
    EXPECT_EQ(PercentEncoding::encodeQueryValue("caf\xC3\xA9~-._"), "caf%C3%A9~-._");
    // The second argument names further characters to encode. The colon and slashes are not in it
    // and stay.
    EXPECT_EQ(PercentEncoding::encodeIllegalURLCharacters("http://h/a b?x=1&y", "?=&+"), "http://h/a%20b%3Fx%3D1%26y");
}

TEST(PercentEncoding, DecodingTellsBrokenInputApart) {
    // An empty optional means broken input, which differs from the empty string that empty input
    // decodes to. The %00 case builds its string by length because a literal would end at the zero
    // byte.
    struct Case {
        const char* text;
        std::optional<std::string> decoded;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a%20b", "a b"},
        {"a+b", "a+b"},
        {"%e2%82%ac", "\xE2\x82\xAC"},
        {"%", std::nullopt},
        {"%4", std::nullopt},
        {"%zz", std::nullopt},
        {"100%", std::nullopt},
        {"%FF", std::nullopt},        // no valid UTF-8
        {"%C3", std::nullopt},        // a cut sequence
        {"%ED%A0%80", std::nullopt},  // an encoded surrogate
        {"%00", std::string(1, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PercentEncoding::decode(c.text), c.decoded);
    }
}

}  // namespace
