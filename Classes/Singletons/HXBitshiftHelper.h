#pragma once
// Splits a user id into a beacon's two 16-bit numbers and joins them again.

#include <cstdint>

class HXBitshiftHelper {
public:
    std::uint16_t highBitsFromUInt32(std::uint32_t value) const { return static_cast<std::uint16_t>(value >> 16); }
    std::uint16_t lowBitsFromUInt32(std::uint32_t value) const { return static_cast<std::uint16_t>(value & 0xFFFF); }
    std::uint32_t reassembledUInt32FromHighBitsLowBits(std::uint16_t high, std::uint16_t low) const {
        return static_cast<std::uint32_t>(high) * 65536u + low;
    }
};
