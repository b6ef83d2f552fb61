// A random (version 4) UUID.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class NSUUID {
public:
    // A new random UUID from the secure random source.
    static NSUUID UUID();
    // Parses "E621E1F8-C36C-495A-93FC-0C247A3E6E5F" (either case); none for anything else.
    static std::optional<NSUUID> fromString(std::string_view text);

    // The standard 36-character upper-case form.
    std::string UUIDString() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    friend bool operator==(const NSUUID&, const NSUUID&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};
