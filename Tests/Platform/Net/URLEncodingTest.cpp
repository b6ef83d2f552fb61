#include <curl/curl.h>
#include <cerrno>
#include "Platform/Net/HTTPClient.h"
#include "Platform/Net/HTTPResponse.h"
#include "Platform/Net/URLEncoding.h"

#include <gtest/gtest.h>

using namespace Net;

TEST(URLEncoding, FormEncodesParametersAsThePlatformClientDoes) {
    struct Case {
        nlohmann::json parameters;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{{"a", 1}}, "a=1"},
        {{{"b", "2"}, {"a", "1"}}, "a=1&b=2"},                        // keys sorted
        {{{"a", {{"b", 1}, {"c", "x"}}}}, "a[b]=1&a[c]=x"},            // nested dictionary
        {{{"a", {1, 2}}}, "a[]=1&a[]=2"},                              // array
        {{{"a", {{"b", {1, 2}}}}}, "a[b][]=1&a[b][]=2"},               // array in dictionary
        {{{"a", nlohmann::json::array({{{"b", 1}}, {{"b", 2}}})}}, "a[][b]=1&a[][b]=2"},
        {{{"q", "a b&c=d/e?f"}}, "q=a%20b%26c%3Dd%2Fe%3Ff"},           // reserved characters escaped
        {{{"t", "caf\xC3\xA9"}}, "t=caf%C3%A9"},                       // UTF-8 bytes escaped
        {{{"k", "[x]"}}, "k=%5Bx%5D"},                                 // brackets escaped in values
        {{{"on", true}, {"off", false}}, "off=0&on=1"},
        {{{"n", nullptr}}, "n"},                                       // null: the field alone
        {{{"f", 1.5}, {"i", -3}}, "f=1.5&i=-3"},
        {{{"e", nlohmann::json::array()}}, ""},                        // empty array: nothing
        {{{"p+", "1+1"}}, "p%2B=1%2B1"},
        {nlohmann::json::object(), ""},
        {nullptr, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(URLEncoding::queryStringFromParameters(c.parameters), c.expected) << c.parameters.dump();
    }
}

TEST(URLEncoding, PathSegmentsCannotEscapeTheirSegment) {
    EXPECT_EQ(URLEncoding::percentEncodedPathSegment("123"), "123");
    EXPECT_EQ(URLEncoding::percentEncodedPathSegment("../admin?x=1#f"), "..%2Fadmin%3Fx%3D1%23f");
    EXPECT_EQ(URLEncoding::percentEncodedPathSegment("a b/c"), "a%20b%2Fc");
    // A segment of dots alone never resolves as this folder or its parent.
    EXPECT_EQ(URLEncoding::percentEncodedPathSegment("."), "%252E");
    EXPECT_EQ(URLEncoding::percentEncodedPathSegment(".."), "%252E%252E");
    EXPECT_EQ(URLEncoding::percentEncodedPathSegment("..."), "...");
    EXPECT_EQ(URLEncoding::percentUnescape("a%20b%2Fc%zz%4"), "a b/c%zz%4");
}

TEST(URLEncoding, ClientResolvesPathsAgainstItsBaseURL) {
    struct Case {
        std::string base, path, expected;
    };
    const std::vector<Case> cases = {
        {"https://api.example.org/v3/", "groups/1/messages", "https://api.example.org/v3/groups/1/messages"},
        {"https://api.example.org/v3", "groups", "https://api.example.org/v3/groups"},  // "/" added to the base
        {"https://api.example.org", "users/me", "https://api.example.org/users/me"},
        {"https://api.example.org/v4/", "/root", "https://api.example.org/root"},
        {"https://api.example.org/v4/", "relationships?since=5", "https://api.example.org/v4/relationships?since=5"},
        {"https://api.example.org/v4/", "https://other.example.net/x", "https://other.example.net/x"},
        {"http://127.0.0.1:8080/", "a/b", "http://127.0.0.1:8080/a/b"},
    };
    for (const auto& c : cases) {
        HTTPClient client(c.base);
        EXPECT_EQ(client.URLForPath(c.path), c.expected) << c.base << " + " << c.path;
    }
}

TEST(URLEncoding, RequestsCarryParametersWhereTheMethodWantsThem) {
    auto client = HTTPClient::clientWithBaseURL("https://api.example.org/v3/");
    nlohmann::json parameters = {{"page", 2}, {"app_id", "x y"}};

    auto get = client->requestWithMethodPathParameters("GET", "groups", parameters);
    EXPECT_EQ(get.url, "https://api.example.org/v3/groups?app_id=x%20y&page=2");
    EXPECT_TRUE(get.body.empty());

    auto del = client->requestWithMethodPathParameters("delete", "groups/1", parameters);
    EXPECT_EQ(del.method, "DELETE");
    EXPECT_EQ(del.url, "https://api.example.org/v3/groups/1?app_id=x%20y&page=2");

    auto withQuery = client->requestWithMethodPathParameters("GET", "groups?a=1", {{"b", 2}});
    EXPECT_EQ(withQuery.url, "https://api.example.org/v3/groups?a=1&b=2");

    auto post = client->requestWithMethodPathParameters("POST", "groups", parameters);
    EXPECT_EQ(post.url, "https://api.example.org/v3/groups");
    EXPECT_EQ(post.body.bytes(), "app_id=x%20y&page=2");
    EXPECT_EQ(post.valueForHTTPHeaderField("Content-Type").value_or(""),
              "application/x-www-form-urlencoded; charset=utf-8");

    client->setParameterEncoding(HTTPClient::ParameterEncoding::JSON);
    auto put = client->requestWithMethodPathParameters("PUT", "groups/1", parameters);
    EXPECT_EQ(nlohmann::json::parse(put.body.bytes()), parameters);
    EXPECT_EQ(put.valueForHTTPHeaderField("Content-Type").value_or(""), "application/json; charset=utf-8");
}

TEST(URLEncoding, DefaultHeadersGoOnEveryRequestAndCanBeRemoved) {
    auto client = HTTPClient::clientWithBaseURL("https://api.example.org/");
    EXPECT_TRUE(client->defaultValueForHeader("Accept-Language").has_value());
    client->setDefaultHeader("Accept", "application/json");
    client->setDefaultHeader("User-Agent", "Huxlo-Test/1");
    auto request = client->requestWithMethodPathParameters("GET", "x", nullptr);
    EXPECT_EQ(request.valueForHTTPHeaderField("accept").value_or(""), "application/json");
    EXPECT_EQ(request.valueForHTTPHeaderField("User-Agent").value_or(""), "Huxlo-Test/1");
    client->setDefaultHeader("Accept", "");
    EXPECT_FALSE(client->requestWithMethodPathParameters("GET", "x", nullptr).valueForHTTPHeaderField("Accept"));
}

TEST(URLEncoding, AcceptLanguageFollowsTheEnvironmentWithFallingQuality) {
    const char* saved = std::getenv("LANGUAGE");
    std::string savedValue = saved ? saved : "";
    setenv("LANGUAGE", "de_DE.UTF-8:fr:en_GB:es:it:pt:nl:sv", 1);
    EXPECT_EQ(HTTPClient::acceptLanguageHeaderValue(),
              "de-DE;q=1, fr;q=0.9, en-GB;q=0.8, es;q=0.7, it;q=0.6, pt;q=0.5");
    if (saved) setenv("LANGUAGE", savedValue.c_str(), 1); else unsetenv("LANGUAGE");
}

TEST(URLEncoding, RedactsCredentialsFromLoggedURLs) {
    struct Case {
        std::string url, expected;
    };
    const std::vector<Case> cases = {
        {"https://h/x?access_token=abc&page=2", "https://h/x?access_token=<redacted>&page=2"},
        {"https://h/x?page=2&token=abc", "https://h/x?page=2&token=<redacted>"},
        {"https://h/x?api_key=1&client_secret=2&password=3", "https://h/x?api_key=<redacted>&client_secret=<redacted>&password=<redacted>"},
        {"https://h/x?KEY=1#frag", "https://h/x?KEY=<redacted>#frag"},
        {"https://user:pw@h/x?a=1", "https://h/x?a=1"},
        {"https://h/plain/path", "https://h/plain/path"},
        {"https://h/x?app_id=Huxlo-iOS", "https://h/x?app_id=Huxlo-iOS"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(URLEncoding::redactedForLogging(c.url), c.expected);
    }
}

TEST(URLEncoding, ResponseReadsMediaTypeAndJSON) {
    HTTPResponse response;
    response.allHeaderFields.set("content-type", "Application/JSON; Charset=\"UTF-8\"");
    EXPECT_EQ(response.MIMEType(), "application/json");
    EXPECT_EQ(response.textEncodingName(), "utf-8");

    response.body = R"({"meta":{"code":200},"response":[1,2]})";
    auto good = response.parseJSON();
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(good.value["response"][1], 2);

    for (const char* bad : {"{\"meta\":", "<html>oops</html>", "[1,2,]", "\xFF\xFE"}) {
        response.body = bad;
        auto result = response.parseJSON();
        ASSERT_FALSE(result.ok()) << bad;
        EXPECT_EQ(result.error->domain, JSONErrorDomain);
        EXPECT_EQ(result.error->code, JSONErrorReadCorrupt);
        EXPECT_TRUE(result.value.is_null());
    }
    response.body = "  \n";
    EXPECT_TRUE(response.parseJSON().ok());
}

TEST(URLEncoding, MapsTransportFailuresToURLErrorCodes) {
    struct Case {
        int curl;
        long osErrno;
        int expected;
    };
    const std::vector<Case> cases = {
        {CURLE_OPERATION_TIMEDOUT, 0, NSURLErrorTimedOut},
        {CURLE_COULDNT_CONNECT, ECONNREFUSED, NSURLErrorCannotConnectToHost},
        {CURLE_COULDNT_CONNECT, ENETUNREACH, NSURLErrorNotConnectedToInternet},
        {CURLE_COULDNT_CONNECT, EHOSTUNREACH, NSURLErrorNotConnectedToInternet},
        {CURLE_COULDNT_RESOLVE_HOST, 0, NSURLErrorCannotFindHost},
        {CURLE_PEER_FAILED_VERIFICATION, 0, NSURLErrorServerCertificateUntrusted},
        {CURLE_SSL_CONNECT_ERROR, 0, NSURLErrorSecureConnectionFailed},
        {CURLE_TOO_MANY_REDIRECTS, 0, NSURLErrorHTTPTooManyRedirects},
        {CURLE_GOT_NOTHING, 0, NSURLErrorNetworkConnectionLost},
        {CURLE_RECV_ERROR, 0, NSURLErrorNetworkConnectionLost},
        {CURLE_URL_MALFORMAT, 0, NSURLErrorBadURL},
        {CURLE_UNSUPPORTED_PROTOCOL, 0, NSURLErrorUnsupportedURL},
        {CURLE_OUT_OF_MEMORY, 0, NSURLErrorUnknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(urlErrorCodeForCurlCode(c.curl, c.osErrno), c.expected) << c.curl << "/" << c.osErrno;
    }
}
