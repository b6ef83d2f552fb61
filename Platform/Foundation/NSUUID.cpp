/*
 * Makes random UUIDs and turns them into text and back. All three methods work on the same 16
 * bytes, held in the order in which the text shows them.
 */
#include "Platform/Foundation/NSUUID.h"

#include "Platform/Foundation/Crypto.h"

#include <random>

NSUUID NSUUID::UUID() {
    NSUUID uuid;
    std::optional<std::vector<std::uint8_t>> random = Crypto::randomBytes(16);
    if (random) {
        std::copy(random->begin(), random->end(), uuid.bytes_.begin());
    } else {
        // The secure source failed: random_device still gives an id that no other install shares.
        std::random_device device;
        for (auto& b : uuid.bytes_) b = static_cast<std::uint8_t>(device());
    }
    // Version 4 goes into the high half of byte 6, and the variant bits 10 into the top of byte 8:
    // 0xFF becomes 0x4F in the first and 0xBF in the second.
    uuid.bytes_[6] = static_cast<std::uint8_t>((uuid.bytes_[6] & 0x0F) | 0x40);
    uuid.bytes_[8] = static_cast<std::uint8_t>((uuid.bytes_[8] & 0x3F) | 0x80);
    return uuid;
}

std::optional<NSUUID> NSUUID::fromString(std::string_view text) {
    if (text.size() != 36) {
        return std::nullopt;
    }
    NSUUID uuid;
    std::size_t byte = 0;
    // The groups between hyphens have even lengths, so reading in pairs lands on each hyphen
    // place, and i + 1 stays below 36. The 32 digits fill exactly 16 bytes.
    for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        auto nibble = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        int high = nibble(text[i]);
        int low = nibble(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        uuid.bytes_[byte++] = static_cast<std::uint8_t>((high << 4) | low);
        i += 2;
    }
    return uuid;
}

std::string NSUUID::UUIDString() const {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        // Hyphens follow bytes 4, 6, 8 and 10, which puts them at characters 8, 13, 18 and 23.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(hex[bytes_[i] >> 4]);
        out.push_back(hex[bytes_[i] & 0x0F]);
    }
    return out;
}
