// How the web view reads addresses and bodies: references on a page resolved against its address,
// and bodies in various character sets turned into UTF-8 text.
#include "Platform/UIKit/UIWebViewLoading.h"

#include <gtest/gtest.h>

namespace {

TEST(UIWebViewLoading, ReferencesResolveAgainstThePageAddress) {
    struct Case {
        const char* base;
        const char* reference;
        const char* expected;   // nullptr: no address
    };
    const Case cases[] = {
        {"http://a/b/c/d;p?q", "g", "http://a/b/c/g"},
        {"http://a/b/c/d;p?q", "./g", "http://a/b/c/g"},
        {"http://a/b/c/d;p?q", "g/", "http://a/b/c/g/"},
        {"http://a/b/c/d;p?q", "/g", "http://a/g"},
        {"http://a/b/c/d;p?q", "//g", "http://g"},
        {"http://a/b/c/d;p?q", "?y", "http://a/b/c/d;p?y"},
        {"http://a/b/c/d;p?q", "#s", "http://a/b/c/d;p?q#s"},
        {"http://a/b/c/d;p?q", "", "http://a/b/c/d;p?q"},
        {"http://a/b/c/d;p?q", "../g", "http://a/b/g"},
        {"http://a/b/c/d;p?q", "../../../g", "http://a/g"},
        {"http://a/b/c/d;p?q", "g;x=1/../y", "http://a/b/c/y"},
        {"http://a/b/c/d;p?q", "HTTPS://Other.example/x", "https://Other.example/x"},
        {"http://a/b/", "  spaced name.html\n", "http://a/b/spaced%20name.html"},
        {"http://a/b/", "caf\xC3\xA9", "http://a/b/caf%C3%A9"},
        {"http://a/b/", "100%", "http://a/b/100%25"},
        {"http://a/b/", "tel:+15551234", "tel:+15551234"},
        {"http://a/b/", "mailto:someone@example.org?subject=hi", "mailto:someone@example.org?subject=hi"},
        {"file:///tmp/pages/index.html", "other.html", "file:///tmp/pages/other.html"},
        {"about:blank", "page.html", nullptr},
        {"about:blank", "http://a/x", "http://a/x"},
        {"about:blank", "#top", "about:blank#top"},
        {"about:blank", "//host/x", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.reference);
        auto resolved = UIWebViewLoading::resolveURL(c.base, c.reference);
        // The two branches keep the optional from being read when it is empty: the assertion
        // leaves the test before the comparison, and the streamed value below is evaluated only
        // when an unexpected address exists.
        if (c.expected) {
            ASSERT_TRUE(resolved.has_value());
            EXPECT_EQ(*resolved, c.expected);
        } else {
            EXPECT_FALSE(resolved.has_value()) << *resolved;
        }
    }
}

TEST(UIWebViewLoading, BodiesBecomeUTF8TextFromTheirCharacterSet) {
    struct Case {
        std::string body;
        std::string charset;
        std::optional<std::string> expected;
    };
    // A named character set is tried first, then one declared in a meta element, and a leading
    // byte order mark is removed. An undecodable byte becomes the three-byte replacement
    // character, and an unknown set name leaves plain text as it was. The last body needs its
    // explicit length of 10 (3 + 1 + 6), since a plain literal would end at the zero byte; such a
    // body yields no text at all.
    const Case cases[] = {
        {"plain", "", "plain"},
        {"caf\xE9", "iso-8859-1", "caf\xC3\xA9"},
        {"<meta charset=\"windows-1252\">\x93q\x94", "", "<meta charset=\"windows-1252\">\xE2\x80\x9Cq\xE2\x80\x9D"},
        {"<meta http-equiv='Content-Type' content='text/html; charset=ISO-8859-1'>\xE9", "",
         "<meta http-equiv='Content-Type' content='text/html; charset=ISO-8859-1'>\xC3\xA9"},
        {"\xEF\xBB\xBFwith mark", "", "with mark"},
        {"broken \xFF byte", "utf-8", "broken \xEF\xBF\xBD byte"},
        {"unknown set", "x-no-such-charset", "unknown set"},
        {std::string("nul\0inside", 10), "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(UIWebViewLoading::decodeText(c.body, c.charset), c.expected);
    }
}

TEST(UIWebViewLoading, SitesAreTheirSchemeHostAndPort) {
    // The host's letter case is ignored and a missing port counts as the scheme's default, so port
    // 80 written out is the same site for http. Below, another scheme or another port makes a
    // different site.
    EXPECT_EQ(UIWebViewLoading::originOf("http://Example.org/a"), UIWebViewLoading::originOf("http://example.org:80/b"));
    EXPECT_NE(UIWebViewLoading::originOf("http://example.org/"), UIWebViewLoading::originOf("https://example.org/"));
    EXPECT_NE(UIWebViewLoading::originOf("http://127.0.0.1:80/"), UIWebViewLoading::originOf("http://127.0.0.1:81/"));
    EXPECT_EQ(UIWebViewLoading::withoutFragment("http://a/b#c"), "http://a/b");
    EXPECT_EQ(UIWebViewLoading::schemeOf("HTTP://a/"), "http");
    EXPECT_EQ(UIWebViewLoading::mimeTypeForPath("/x/Page.HTM"), "text/html");
    EXPECT_EQ(UIWebViewLoading::mimeTypeForPath("/x/photo.jpeg"), "image/jpeg");
}

}  // namespace
