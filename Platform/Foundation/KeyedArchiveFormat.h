// The wire form shared by the keyed archiver and unarchiver: CBOR through nlohmann::json, with bytes as a
// CBOR byte string and dates as a byte string tagged kDateTag holding the big-endian IEEE double of
// seconds since 1970.
#pragma once

#include "Platform/Foundation/ArchiveValue.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace KeyedArchiveFormat {

inline constexpr const char* kFormatKey = "$archiver";
inline constexpr const char* kFormatName = "HuxloKeyedArchive";
inline constexpr const char* kVersionKey = "$version";
inline constexpr int kVersion = 1;
inline constexpr const char* kTopKey = "$top";
inline constexpr std::uint64_t kDateTag = 1;

nlohmann::json toWire(const ArchiveValue& value);
// None (with the reason in error) when the wire value holds something no archive writes.
std::optional<ArchiveValue> fromWire(const nlohmann::json& wire, std::string* error);

}  // namespace KeyedArchiveFormat
