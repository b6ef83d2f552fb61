// One value of a keyed archive or a property list: null, a boolean, a whole number, a real number, a text,
// bytes, a date, a list or a dictionary with text keys. Booleans, whole and real numbers stay apart, so
// what was archived as 1.0 comes back as a real number and true as a boolean.
#pragma once

#include "Platform/Foundation/Date.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class ArchiveValue {
public:
    using Data = std::vector<std::uint8_t>;
    using Array = std::vector<ArchiveValue>;
    using Dictionary = std::map<std::string, ArchiveValue>;
    enum class Kind { Null, Boolean, Integer, Real, String, Data, Date, Array, Dictionary };

    ArchiveValue() = default;  // null
    ArchiveValue(std::nullptr_t) {}
    ArchiveValue(bool value) : value_(value) {}
    ArchiveValue(int value) : value_(static_cast<std::int64_t>(value)) {}
    ArchiveValue(long value) : value_(static_cast<std::int64_t>(value)) {}
    ArchiveValue(long long value) : value_(static_cast<std::int64_t>(value)) {}
    ArchiveValue(unsigned value) : value_(static_cast<std::int64_t>(value)) {}
    ArchiveValue(double value) : value_(value) {}
    ArchiveValue(const char* value) : value_(std::string(value)) {}
    ArchiveValue(std::string value) : value_(std::move(value)) {}
    ArchiveValue(Data value) : value_(std::move(value)) {}
    ArchiveValue(Date value) : value_(value) {}
    ArchiveValue(Array value) : value_(std::move(value)) {}
    ArchiveValue(Dictionary value) : value_(std::move(value)) {}

    static ArchiveValue data(const std::string& bytes) { return ArchiveValue(Data(bytes.begin(), bytes.end())); }

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    const bool* boolean() const { return std::get_if<bool>(&value_); }
    const std::int64_t* integer() const { return std::get_if<std::int64_t>(&value_); }
    const double* real() const { return std::get_if<double>(&value_); }
    const std::string* string() const { return std::get_if<std::string>(&value_); }
    const Data* bytes() const { return std::get_if<Data>(&value_); }
    const Date* date() const { return std::get_if<Date>(&value_); }
    const Array* array() const { return std::get_if<Array>(&value_); }
    const Dictionary* dictionary() const { return std::get_if<Dictionary>(&value_); }
    Array* array() { return std::get_if<Array>(&value_); }
    Dictionary* dictionary() { return std::get_if<Dictionary>(&value_); }
    // The member of a dictionary, or nullptr.
    const ArchiveValue* objectForKey(const std::string& key) const;

    // JSON has no dates or bytes: a date becomes its seconds since 1970, bytes become base64 text.
    nlohmann::json toJSON() const;
    // Numbers keep their kind (whole or real); binary JSON values become bytes.
    static ArchiveValue fromJSON(const nlohmann::json& json);

    friend bool operator==(const ArchiveValue& a, const ArchiveValue& b) { return a.value_ == b.value_; }

private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, Data, Date, Array, Dictionary> value_;
};
