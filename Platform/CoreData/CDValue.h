#pragma once
// The value of one property of a stored object, of a predicate constant or of a dictionary
// result: nothing (nil), a boolean, an integer, a floating number, a text, a date, bytes,
// a JSON value (collections and dictionaries kept by transformable attributes), an object of a
// named value transformer, a managed object, or a list of values. Small and cheap to copy:
// everything larger than a text is shared.

#include "Platform/Foundation/Date.h"

#include <nlohmann/json.hpp>

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class NSManagedObject;

using CDBytes = std::vector<std::uint8_t>;

class CDValue {
public:
    enum class Kind { Nil, Bool, Integer, Real, String, Date, Bytes, Json, Object, ManagedObject, Array };

    CDValue() = default;
    CDValue(std::nullptr_t) {}
    CDValue(bool v) : v_(v) {}
    CDValue(int v) : v_(static_cast<std::int64_t>(v)) {}
    CDValue(unsigned v) : v_(static_cast<std::int64_t>(v)) {}
    CDValue(long v) : v_(static_cast<std::int64_t>(v)) {}
    CDValue(long long v) : v_(static_cast<std::int64_t>(v)) {}
    CDValue(unsigned long v) : v_(static_cast<std::int64_t>(v)) {}
    CDValue(unsigned long long v) : v_(static_cast<std::int64_t>(v)) {}
    CDValue(double v) : v_(v) {}
    CDValue(float v) : v_(static_cast<double>(v)) {}
    CDValue(const char* v) : v_(std::string(v)) {}
    CDValue(std::string v) : v_(std::move(v)) {}
    CDValue(std::string_view v) : v_(std::string(v)) {}
    CDValue(Date v) : v_(v) {}
    CDValue(CDBytes v) : v_(std::make_shared<const CDBytes>(std::move(v))) {}
    CDValue(std::shared_ptr<const CDBytes> v) : v_(v ? Storage(std::move(v)) : Storage()) {}
    CDValue(std::shared_ptr<NSManagedObject> v) : v_(v ? Storage(std::move(v)) : Storage()) {}
    CDValue(std::vector<CDValue> v) : v_(std::make_shared<const std::vector<CDValue>>(std::move(v))) {}
    template <typename T>
    CDValue(const std::optional<T>& v) {
        if (v) *this = CDValue(*v);
    }

    // A JSON value kept as it is (dictionaries, lists); a JSON null is nil.
    static CDValue json(nlohmann::json j);
    // A JSON scalar becomes the matching scalar value; arrays and objects stay JSON.
    static CDValue fromJSONScalar(const nlohmann::json& j);
    // Any object handed to a named value transformer.
    static CDValue object(std::any o);

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool isNil() const { return v_.index() == 0; }
    bool isNumber() const { return kind() == Kind::Bool || kind() == Kind::Integer || kind() == Kind::Real; }
    bool isString() const { return kind() == Kind::String; }

    // Readings; a value of another kind reads as the empty reading (false, 0, "").
    bool boolValue() const;
    std::int64_t int64Value() const;
    double doubleValue() const;
    const std::string& stringValue() const;
    Date dateValue() const;
    std::shared_ptr<const CDBytes> bytes() const;
    const nlohmann::json& jsonValue() const;
    const std::any* objectValue() const;
    std::shared_ptr<NSManagedObject> managedObject() const;
    const std::vector<CDValue>& arrayValue() const;

    std::optional<std::string> optionalString() const;
    std::optional<std::int64_t> optionalInt64() const;
    std::optional<double> optionalDouble() const;
    std::optional<bool> optionalBool() const;
    std::optional<Date> optionalDate() const;

    // Equality as the platform's isEqual: numbers compare by value across kinds, texts by
    // their bytes, dates by instant, bytes and JSON by content, objects by identity.
    bool operator==(const CDValue& other) const;
    bool operator!=(const CDValue& other) const { return !(*this == other); }

    // Total order used by sorting: nil first, then numbers (and dates) by value, then texts
    // by their UTF-8 bytes (the same order SQLite's binary collation gives).
    static int compare(const CDValue& a, const CDValue& b);

    // A readable form for logs and descriptions.
    std::string description() const;
    nlohmann::json toJSON() const;

private:
    using Storage = std::variant<std::monostate, bool, std::int64_t, double, std::string, Date,
                                 std::shared_ptr<const CDBytes>, std::shared_ptr<const nlohmann::json>,
                                 std::shared_ptr<const std::any>, std::shared_ptr<NSManagedObject>,
                                 std::shared_ptr<const std::vector<CDValue>>>;
    Storage v_;
};
