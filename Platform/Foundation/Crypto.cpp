/*
 * Computes digests, keyed digests and random bytes through OpenSSL, and turns bytes into
 * hexadecimal or base64 text and back. The three plain digests share one helper, and their
 * hexadecimal forms pass its result on to hexString. Failure has two forms: the digest functions
 * answer with empty bytes, while randomBytes and base64Decode answer with no value. The functions
 * keep no state between calls.
 */
#include "Platform/Foundation/Crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

namespace Crypto {

namespace {

// An empty result means failure, since a real digest has at least one byte even for empty data;
// the hexadecimal forms then give an empty string. The buffer starts at the largest size OpenSSL
// may write and is cut to the size it reports, such as 20 bytes for SHA-1.
Bytes digest(const EVP_MD* type, std::string_view data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), type, nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), out.data(), &size) != 1) {
        return Bytes();
    }
    out.resize(size);
    return out;
}

}  // namespace

Bytes md5(std::string_view data) { return digest(EVP_md5(), data); }

Bytes sha1(std::string_view data) { return digest(EVP_sha1(), data); }

Bytes sha256(std::string_view data) { return digest(EVP_sha256(), data); }

Bytes hmacSha1(std::string_view key, std::string_view data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    // HMAC takes the key length as an int, so the size is checked before the cast can change it.
    if (key.size() > INT_MAX ||
        HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
             data.size(), out.data(), &size) == nullptr) {
        return Bytes();
    }
    out.resize(size);
    return out;
}

std::string md5Hex(std::string_view data) { return hexString(md5(data)); }

std::string sha1Hex(std::string_view data) { return hexString(sha1(data)); }

std::string hexString(std::string_view bytes) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        // Made unsigned first, because a negative char would give a negative index. 0xAF gives 10
        // and 15, hence "af".
        auto c = static_cast<unsigned char>(ch);
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0x0F]);
    }
    return out;
}

std::optional<Bytes> randomBytes(std::size_t count) {
    Bytes out(count);
    // Zero bytes is a success with an empty value, distinct from the missing value that reports a
    // failure.
    if (count == 0) {
        return out;
    }
    if (count > INT_MAX || RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
        return std::nullopt;
    }
    return out;
}

std::string base64Encode(std::string_view bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap round for inputs shorter than two bytes.
    // Three bytes make 24 bits, read out as four groups of six: 1, 2, 3 become "AQID".
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out.push_back(alphabet[v & 63]);
    }
    // One or two bytes are left, and the missing ones count as zero bits. The single byte 0x41
    // gives the groups 16 and 16, then two pads: "QQ==". The bytes 0x41 0x42 give "QUI=".
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + static_cast<std::size_t>(k)];
            // A pad counts only in the last two places of the last group. Elsewhere '=' falls
            // through to value(), which refuses it, so "Q===" fails.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                v[k] = 0;
                ++padding;
                continue;
            }
            // Nothing but a further pad may follow a pad: "QQ=A" stops here.
            if (padding > 0) return std::nullopt;
            v[k] = value(c);
            if (v[k] < 0) return std::nullopt;
        }
        unsigned bits = (static_cast<unsigned>(v[0]) << 18) | (static_cast<unsigned>(v[1]) << 12) |
                        (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
        // Each pad takes one byte off the three. "QQ==" gives bits 0x410000 with two pads, so only
        // 0x41 is kept.
        out.push_back(static_cast<std::uint8_t>(bits >> 16));
        if (padding < 2) out.push_back(static_cast<std::uint8_t>((bits >> 8) & 0xFF));
        if (padding < 1) out.push_back(static_cast<std::uint8_t>(bits & 0xFF));
    }
    return out;
}

}  // namespace Crypto
