/*
 * Looks up dictionary members and converts values to and from JSON, recursing through lists and
 * dictionaries. The way out and back is not symmetric: bytes return as a string and a date as a
 * real number, because the JSON carries no mark of what they were. A caller that needs the first
 * kind back must convert it itself.
 */
#include "Platform/Foundation/ArchiveValue.h"

#include "Platform/Foundation/Crypto.h"

// A value of another kind answers like a missing key, with nullptr. A found pointer refers into
// this value's own map, so it lasts only as long as that entry does.
const ArchiveValue* ArchiveValue::objectForKey(const std::string& key) const {
    const Dictionary* d = dictionary();
    if (d == nullptr) {
        return nullptr;
    }
    auto it = d->find(key);
    return it == d->end() ? nullptr : &it->second;
}

nlohmann::json ArchiveValue::toJSON() const {
    // kind() and the getters read the same variant, so the getter dereferenced in each case cannot
    // return null.
    switch (kind()) {
        case Kind::Null:
            return nullptr;
        case Kind::Boolean:
            return *boolean();
        case Kind::Integer:
            return *integer();
        case Kind::Real:
            return *real();
        case Kind::String:
            return *string();
        case Kind::Data:
            return Crypto::base64Encode(
                std::string_view(reinterpret_cast<const char*>(bytes()->data()), bytes()->size()));
        case Kind::Date:
            return date()->timeIntervalSince1970();
        case Kind::Array: {
            // Made an array explicitly: a default json is null, and an empty list would come out
            // as null.
            nlohmann::json out = nlohmann::json::array();
            for (const ArchiveValue& v : *array()) out.push_back(v.toJSON());
            return out;
        }
        case Kind::Dictionary: {
            nlohmann::json out = nlohmann::json::object();
            for (const auto& [k, v] : *dictionary()) out[k] = v.toJSON();
            return out;
        }
    }
    return nullptr;
}

ArchiveValue ArchiveValue::fromJSON(const nlohmann::json& json) {
    switch (json.type()) {
        case nlohmann::json::value_t::boolean:
            return ArchiveValue(json.get<bool>());
        case nlohmann::json::value_t::number_integer:
            return ArchiveValue(static_cast<long long>(json.get<std::int64_t>()));
        case nlohmann::json::value_t::number_unsigned: {
            std::uint64_t u = json.get<std::uint64_t>();
            // The JSON parser stores non-negative whole numbers as unsigned, so a plain 5 arrives
            // here and becomes an Integer. 9223372036854775808, one past INT64_MAX, becomes a
            // Real, and such large values may lose their low digits.
            if (u > static_cast<std::uint64_t>(INT64_MAX)) return ArchiveValue(static_cast<double>(u));
            return ArchiveValue(static_cast<long long>(u));
        }
        case nlohmann::json::value_t::number_float:
            return ArchiveValue(json.get<double>());
        case nlohmann::json::value_t::string:
            return ArchiveValue(json.get<std::string>());
        case nlohmann::json::value_t::binary:
            return ArchiveValue(Data(json.get_binary().begin(), json.get_binary().end()));
        case nlohmann::json::value_t::array: {
            Array out;
            out.reserve(json.size());
            for (const auto& v : json) out.push_back(fromJSON(v));
            return ArchiveValue(std::move(out));
        }
        case nlohmann::json::value_t::object: {
            Dictionary out;
            for (auto it = json.begin(); it != json.end(); ++it) out.emplace(it.key(), fromJSON(it.value()));
            return ArchiveValue(std::move(out));
        }
        default:
            return ArchiveValue();
    }
}
