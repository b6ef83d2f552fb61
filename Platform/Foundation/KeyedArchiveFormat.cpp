/*
 * Converts a tree of archive values to nlohmann::json and back, one recursive function for each
 * direction, so nested arrays and dictionaries are handled by the same switch as the root. Plain
 * bytes and dates both travel as binary values, and the presence of a subtype tells them apart.
 * Writing has no failure result, but reading checks ranges and tags and gives up the whole tree at
 * the first value it can't represent. A change to one direction's encoding needs the matching
 * change in the other.
 */
#include "Platform/Foundation/KeyedArchiveFormat.h"

#include <cstring>

namespace KeyedArchiveFormat {

nlohmann::json toWire(const ArchiveValue& value) {
    using Kind = ArchiveValue::Kind;
    switch (value.kind()) {
        case Kind::Null:
            return nullptr;
        case Kind::Boolean:
            return *value.boolean();
        case Kind::Integer:
            return *value.integer();
        case Kind::Real:
            return *value.real();
        case Kind::String:
            return *value.string();
        case Kind::Data:
            // Left without a subtype, which is how fromWire recognises plain bytes.
            return nlohmann::json::binary(*value.bytes());
        case Kind::Date: {
            double seconds = value.date()->timeIntervalSince1970();
            std::uint64_t bits;
            std::memcpy(&bits, &seconds, sizeof bits);
            std::vector<std::uint8_t> bytes(8);
            // Shifts run 56, 48, down to 0, putting the highest byte first whatever the machine's
            // byte order. One second after 1970 is 1.0, with bits 3FF0000000000000, so the bytes
            // begin 3F F0 and the rest are zero.
            for (int i = 0; i < 8; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
            return nlohmann::json::binary(std::move(bytes), kDateTag);
        }
        case Kind::Array: {
            nlohmann::json out = nlohmann::json::array();
            for (const ArchiveValue& v : *value.array()) out.push_back(toWire(v));
            return out;
        }
        case Kind::Dictionary: {
            nlohmann::json out = nlohmann::json::object();
            for (const auto& [k, v] : *value.dictionary()) out[k] = toWire(v);
            return out;
        }
    }
    return nullptr;
}

// The error text is written only on failure and left untouched on success; a null pointer is
// accepted when the reason isn't wanted.
std::optional<ArchiveValue> fromWire(const nlohmann::json& wire, std::string* error) {
    auto fail = [&](const char* reason) -> std::optional<ArchiveValue> {
        if (error) *error = reason;
        return std::nullopt;
    };
    switch (wire.type()) {
        case nlohmann::json::value_t::null:
            return ArchiveValue();
        case nlohmann::json::value_t::boolean:
            return ArchiveValue(wire.get<bool>());
        case nlohmann::json::value_t::number_integer:
            return ArchiveValue(static_cast<long long>(wire.get<std::int64_t>()));
        case nlohmann::json::value_t::number_unsigned: {
            std::uint64_t u = wire.get<std::uint64_t>();
            // Archive integers are signed, yet nlohmann's CBOR reader yields non-negative numbers
            // as unsigned, so ordinary positive integers arrive here too. 9223372036854775807
            // passes and the next number up is refused rather than wrapped to a negative.
            if (u > static_cast<std::uint64_t>(INT64_MAX)) return fail("whole number out of range");
            return ArchiveValue(static_cast<long long>(u));
        }
        case nlohmann::json::value_t::number_float:
            return ArchiveValue(wire.get<double>());
        case nlohmann::json::value_t::string:
            return ArchiveValue(wire.get<std::string>());
        case nlohmann::json::value_t::binary: {
            const auto& binary = wire.get_binary();
            if (!binary.has_subtype()) {
                return ArchiveValue(ArchiveValue::Data(binary.begin(), binary.end()));
            }
            // The length is checked along with the tag because the loop below must fill exactly
            // the 64 bits of a double.
            if (binary.subtype() != kDateTag || binary.size() != 8) return fail("unknown tagged value");
            std::uint64_t bits = 0;
            // Undoes toWire's order: each step moves the earlier bytes up by eight bits, so the
            // first byte ends at the top.
            for (std::uint8_t b : binary) bits = (bits << 8) | b;
            double seconds;
            std::memcpy(&seconds, &bits, sizeof seconds);
            return ArchiveValue(Date(seconds));
        }
        case nlohmann::json::value_t::array: {
            ArchiveValue::Array out;
            out.reserve(wire.size());
            for (const auto& v : wire) {
                std::optional<ArchiveValue> item = fromWire(v, error);
                // One bad item fails the entire array. The nested call has already stored its
                // reason, so it is passed on unchanged.
                if (!item) return std::nullopt;
                out.push_back(std::move(*item));
            }
            return ArchiveValue(std::move(out));
        }
        case nlohmann::json::value_t::object: {
            ArchiveValue::Dictionary out;
            for (auto it = wire.begin(); it != wire.end(); ++it) {
                std::optional<ArchiveValue> item = fromWire(it.value(), error);
                // As with arrays, no partly filled dictionary is returned.
                if (!item) return std::nullopt;
                out.emplace(it.key(), std::move(*item));
            }
            return ArchiveValue(std::move(out));
        }
        default:
            return fail("value of no archived kind");
    }
}

}  // namespace KeyedArchiveFormat
