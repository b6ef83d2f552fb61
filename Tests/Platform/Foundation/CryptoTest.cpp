/*
 * Checks digests, random bytes, Base64, UUID text and gzip, using known answers where a standard
 * fixes the output and round trips elsewhere. The decoders and parsers return an optional-like
 * result, and the tests feed them malformed input to confirm that they come back empty instead of
 * giving partial data. Random output is judged by its length, form and uniqueness, as its value
 * can't be predicted.
 */
#include "Platform/Foundation/Crypto.h"
#include "Platform/Foundation/Gzip.h"
#include "Platform/Foundation/NSUUID.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace {

TEST(Crypto, DigestsMatchKnownValues) {
    EXPECT_EQ(Crypto::md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Crypto::md5Hex("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
    EXPECT_EQ(Crypto::sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Crypto::hexString(Crypto::hmacSha1("key", "The quick brown fox jumps over the lazy dog")),
              "de7c9b85b8b78aa6bc8a7a36f70a90701c9db4d9");
    // The length is given explicitly because the first byte is NUL and would end an ordinary C
    // string at once.
    EXPECT_EQ(Crypto::hexString(std::string_view("\x00\xff\x10", 3)), "00ff10");
    EXPECT_EQ(Crypto::hexString(std::string_view()), "");
}

TEST(Crypto, RandomBytesDiffer) {
    auto a = Crypto::randomBytes(40);
    auto b = Crypto::randomBytes(40);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 40u);
    EXPECT_NE(*a, *b);
    // Asking for no bytes is a success with an empty buffer, not a failure.
    EXPECT_EQ(Crypto::randomBytes(0)->size(), 0u);
}

TEST(Crypto, Base64RoundTripsAndRefusesJunk) {
    // Lengths 0 to 6 go through all remainders modulo 3, so encodings with no, one and two padding
    // characters are all decoded.
    for (std::string text : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
        std::string encoded = Crypto::base64Encode(text);
        auto decoded = Crypto::base64Decode(encoded);
        ASSERT_TRUE(decoded) << encoded;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), text);
    }
    EXPECT_EQ(Crypto::base64Encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(Crypto::base64Encode("fo"), "Zm8=");
    // Refused in turn: missing padding, padding before the last data character, and a character
    // outside the alphabet.
    EXPECT_FALSE(Crypto::base64Decode("Zm8"));
    EXPECT_FALSE(Crypto::base64Decode("Zm=8"));
    EXPECT_FALSE(Crypto::base64Decode("Z!8="));
}

TEST(NSUUID, UpperCaseStandardFormAndUnique) {
    // The fixed 4 is the version of a random UUID, and 8, 9, A or B is what its variant bits allow
    // in that place.
    std::regex form("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string text = NSUUID::UUID().UUIDString();
        EXPECT_EQ(text.size(), 36u);
        EXPECT_TRUE(std::regex_match(text, form)) << text;
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 100u);
    // Parsing takes lower-case digits and the text form is upper case again; the hyphens are
    // required, and G is no hex digit.
    auto parsed = NSUUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->UUIDString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_FALSE(NSUUID::fromString("E621E1F8C36C495A93FC0C247A3E6E5F"));
    EXPECT_FALSE(NSUUID::fromString("G621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
}

TEST(Gzip, RoundTripsAndRefusesDamage) {
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "{\"phone\":\"+1555000" + std::to_string(i) + "\"},";
    auto compressed = Gzip::compress(text);
    ASSERT_TRUE(compressed);
    // This view points into the buffer of compressed, which must stay alive and unchanged while
    // the view is used below.
    std::string_view packed(reinterpret_cast<const char*>(compressed->data()), compressed->size());
    EXPECT_TRUE(Gzip::isGzipData(packed));
    EXPECT_LT(compressed->size(), text.size() / 4);
    auto restored = Gzip::decompress(packed);
    ASSERT_TRUE(restored);
    EXPECT_EQ(std::string(restored->begin(), restored->end()), text);

    auto empty = Gzip::compress("");
    ASSERT_TRUE(empty);
    auto emptyBack = Gzip::decompress(std::string_view(reinterpret_cast<const char*>(empty->data()), empty->size()));
    ASSERT_TRUE(emptyBack);
    EXPECT_TRUE(emptyBack->empty());

    EXPECT_FALSE(Gzip::decompress(packed.substr(0, packed.size() / 2)));  // cut short
    std::string flipped(packed);
    // A gzip stream ends with four bytes of CRC-32 and four of length, so the sixth byte from the
    // end lies in the checksum and the compressed data stays intact.
    flipped[flipped.size() - 6] ^= 0x5A;  // the checksum no longer matches
    EXPECT_FALSE(Gzip::decompress(flipped));
    EXPECT_FALSE(Gzip::decompress("not gzip at all"));
    // The second argument limits the output to 100 bytes, while the text is 23,890 bytes long.
    EXPECT_FALSE(Gzip::decompress(packed, 100));  // would inflate past the cap
    EXPECT_FALSE(Gzip::isGzipData("x"));
}

}  // namespace
