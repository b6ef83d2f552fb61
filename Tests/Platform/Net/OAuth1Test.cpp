#include "Platform/Net/OAuth1.h"

#include <gtest/gtest.h>

using namespace Net::OAuth1;

namespace {

struct Vector {
    const char* name;
    const char* method;
    const char* url;
    Parameters parameters;
    Credentials credentials;
    const char* nonce;
    std::int64_t timestamp;
    const char* baseString;
    const char* signature;
};

// Published examples: the OAuth Core 1.0 appendix (a GET with its parameters in the query) and
// the service's own documented status update (a POST whose form body holds spaces and symbols).
std::vector<Vector> vectors() {
    return {
        {"photos", "GET", "http://photos.example.net/photos?file=vacation.jpg&size=original", {},
         {"dpf43f3p2l4k3l03", "kd94hf93k423kf44", "nnch734d00sl2jdk", "pfkkdhi9sl3r4s00"}, "kllo9940pd9333jh", 1191242096,
         "GET&http%3A%2F%2Fphotos.example.net%2Fphotos&file%3Dvacation.jpg%26oauth_consumer_key%3Ddpf43f3p2l4k3l03%26oauth_"
         "nonce%3Dkllo9940pd9333jh%26oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D1191242096%26oauth_token%"
         "3Dnnch734d00sl2jdk%26oauth_version%3D1.0%26size%3Doriginal",
         "tR3+Ty81lMeYAr/Fid0kMTYa/WM="},
        {"status update", "POST", "https://api.twitter.com/1/statuses/update.json?include_entities=true",
         {{"status", "Hello Ladies + Gentlemen, a signed OAuth request!"}},
         {"xvz1evFS4wEEPTGEFPHBog", "kAcSOqF21Fu85e7zjz7ZN2U4ZRhfV3WpwPAoE3Z7kBw",
          "370773112-GmHxMAgYyLbNEtIKZeRNFsMKPR9EyMZeS9weJAEb", "LswwdoUaIvS8ltyTt5jkRh4J50vUPVVHtR2YPi5kE"},
         "kYjzVBB8Y0ZFabxSWbWovY3uYSQ2pTgmZeNu2VS4cg", 1318622958,
         "POST&https%3A%2F%2Fapi.twitter.com%2F1%2Fstatuses%2Fupdate.json&include_entities%3Dtrue%26oauth_consumer_key%"
         "3Dxvz1evFS4wEEPTGEFPHBog%26oauth_nonce%3DkYjzVBB8Y0ZFabxSWbWovY3uYSQ2pTgmZeNu2VS4cg%26oauth_signature_method%"
         "3DHMAC-SHA1%26oauth_timestamp%3D1318622958%26oauth_token%3D370773112-GmHxMAgYyLbNEtIKZeRNFsMKPR9EyMZeS9weJAEb%"
         "26oauth_version%3D1.0%26status%3DHello%2520Ladies%2520%252B%2520Gentlemen%252C%2520a%2520signed%2520OAuth%"
         "2520request%2521",
         "tnnArxj06cWHq44gCs1OSKk/jLY="},
    };
}

}  // namespace

TEST(OAuth1, PublishedVectorsGiveTheirBaseStringsAndSignatures) {
    for (const auto& v : vectors()) {
        SCOPED_TRACE(v.name);
        Parameters all = v.parameters;
        auto oauth = protocolParameters(v.credentials, std::string(v.nonce), v.timestamp);
        all.insert(all.end(), oauth.begin(), oauth.end());
        auto base = signatureBaseString(v.method, v.url, all);
        ASSERT_TRUE(base.has_value());
        EXPECT_EQ(*base, v.baseString);
        EXPECT_EQ(hmacSha1Signature(*base, v.credentials.consumerSecret, v.credentials.tokenSecret), v.signature);

        auto header = authorizationHeader(v.method, v.url, v.parameters, v.credentials, std::string(v.nonce), v.timestamp);
        ASSERT_TRUE(header.has_value());
        EXPECT_EQ(header->rfind("OAuth ", 0), 0u);
        EXPECT_NE(header->find("oauth_signature=\"" + percentEncode(v.signature) + "\""), std::string::npos) << *header;
    }
}

TEST(OAuth1, EncodingAndBaseURIFollowTheRules) {
    EXPECT_EQ(percentEncode("Ladies + Gentlemen"), "Ladies%20%2B%20Gentlemen");
    EXPECT_EQ(percentEncode("a-b.c_d~e"), "a-b.c_d~e");
    EXPECT_EQ(percentEncode("\xC3\xA9\xE2\x98\x83"), "%C3%A9%E2%98%83");  // é and a snowman: UTF-8 bytes
    EXPECT_EQ(baseStringURI("HTTP://Example.COM:80/r%20v/X?id=123"), "http://example.com/r%20v/X");
    EXPECT_EQ(baseStringURI("https://www.example.net:8080/?q=1"), "https://www.example.net:8080/");
    EXPECT_FALSE(baseStringURI("ftp://example.com/").has_value());
    EXPECT_FALSE(baseStringURI("not a url").has_value());
}

TEST(OAuth1, TheExchangeWithoutATokenSignsWithAnEmptyTokenSecret) {
    Credentials app{"key", "secret", "", ""};
    Parameters p{{"x_auth_mode", "client_auth"}, {"x_auth_password", "p\xC3\xA4ss word"}, {"x_auth_username", "ana"}};
    auto header = authorizationHeader("POST", "https://api.example.com/oauth/access_token", p, app, std::string("n"), 1);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->find("oauth_token="), std::string::npos);
    // The password is signed but never written into the header.
    EXPECT_EQ(header->find("x_auth_password"), std::string::npos);
    auto base = signatureBaseString("POST", "https://api.example.com/oauth/access_token",
                                    {p[0], p[1], p[2], {"oauth_consumer_key", "key"}, {"oauth_nonce", "n"},
                                     {"oauth_signature_method", "HMAC-SHA1"}, {"oauth_timestamp", "1"}, {"oauth_version", "1.0"}});
    ASSERT_TRUE(base.has_value());
    EXPECT_NE(header->find(percentEncode(hmacSha1Signature(*base, "secret", ""))), std::string::npos);
    EXPECT_EQ(formBody(p), "x_auth_mode=client_auth&x_auth_password=p%C3%A4ss%20word&x_auth_username=ana");
}
