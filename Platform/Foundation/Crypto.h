// Digests, keyed digests and secure random bytes (OpenSSL).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Crypto {

using Bytes = std::vector<std::uint8_t>;

inline std::string_view view(const Bytes& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Bytes md5(std::string_view data);
Bytes sha1(std::string_view data);
Bytes sha256(std::string_view data);
Bytes hmacSha1(std::string_view key, std::string_view data);
// 32 lower-case hexadecimal digits of the MD5 digest.
std::string md5Hex(std::string_view data);
std::string sha1Hex(std::string_view data);
// Two lower-case hexadecimal digits per byte.
std::string hexString(std::string_view bytes);
inline std::string hexString(const Bytes& bytes) { return hexString(view(bytes)); }
// Bytes from the system's secure random source; none when it fails.
std::optional<Bytes> randomBytes(std::size_t count);
// Base64 (standard alphabet, padded); decoding refuses anything else.
std::string base64Encode(std::string_view bytes);
std::optional<Bytes> base64Decode(std::string_view text);

}  // namespace Crypto
