/*
 * Builds, reads, compares and prints the variant behind a property value. The readings test the
 * kind before touching the variant, so a mismatch gives an empty result and not an exception.
 * Equality and ordering both go through those readings for numbers, which lets booleans, integers
 * and reals mix. Text and JSON output walk lists recursively, element by element.
 */
#include "Platform/CoreData/CDValue.h"

#include "Platform/CoreData/NSManagedObject.h"

#include <cmath>
#include <limits>
#include <cstring>
#include <sstream>

namespace {
// The readings that return references need something that outlives the call when the kind does not
// match; these shared empties serve every value.
const std::string kEmptyString;
const nlohmann::json kNullJSON;
const std::vector<CDValue> kEmptyArray;

// Whole numbers below 1e15 print without a fraction or exponent, so 3.0 gives "3"; the bound also
// keeps the cast within long long. The rest gets 15 significant digits: 0.1 gives "0.1" and 1e15
// gives "1e+15".
std::string formatDouble(double d) {
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) {
        return std::to_string(static_cast<long long>(d));
    }
    std::ostringstream out;
    out.precision(15);
    out << d;
    return out.str();
}
}  // namespace

CDValue CDValue::json(nlohmann::json j) {
    CDValue v;
    // A JSON null leaves the variant empty, so isNil() holds and callers need not test for a
    // second sort of nothing.
    if (!j.is_null()) v.v_ = std::make_shared<const nlohmann::json>(std::move(j));
    return v;
}

CDValue CDValue::fromJSONScalar(const nlohmann::json& j) {
    switch (j.type()) {
        case nlohmann::json::value_t::null: return CDValue();
        case nlohmann::json::value_t::boolean: return CDValue(j.get<bool>());
        case nlohmann::json::value_t::number_integer: return CDValue(j.get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned: return CDValue(static_cast<std::int64_t>(j.get<std::uint64_t>()));
        case nlohmann::json::value_t::number_float: return CDValue(j.get<double>());
        case nlohmann::json::value_t::string: return CDValue(j.get<std::string>());
        default: return CDValue::json(j);
    }
}

CDValue CDValue::object(std::any o) {
    CDValue v;
    // An empty any also stays nil, so an Object made here has something inside.
    if (o.has_value()) v.v_ = std::make_shared<const std::any>(std::move(o));
    return v;
}

// Only the three number kinds can be true. A date reads as false, though int64Value and
// doubleValue do read dates, and the text "1" is false as well.
bool CDValue::boolValue() const {
    switch (kind()) {
        case Kind::Bool: return std::get<bool>(v_);
        case Kind::Integer: return std::get<std::int64_t>(v_) != 0;
        case Kind::Real: return std::get<double>(v_) != 0.0;
        default: return false;
    }
}

namespace {
// A real read as a whole number: cut towards zero and held at the 64-bit limits; NaN reads as 0.
std::int64_t saturatedInt64(double d) {
    if (std::isnan(d)) return 0;
    // Casting a double outside the 64-bit range is undefined, so the limits are tested first. The
    // test is >= because the largest int64 has no exact double: the nearest is 2^63, already one
    // too many.
    if (d >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}
}  // namespace

std::int64_t CDValue::int64Value() const {
    switch (kind()) {
        case Kind::Bool: return std::get<bool>(v_) ? 1 : 0;
        case Kind::Integer: return std::get<std::int64_t>(v_);
        case Kind::Real: {
            return saturatedInt64(std::get<double>(v_));
        }
        // Whole seconds since 1970, cut towards zero: 1.9 gives 1 and -1.5 gives -1.
        case Kind::Date: return saturatedInt64(std::get<Date>(v_).timeIntervalSince1970());
        default: return 0;
    }
}

double CDValue::doubleValue() const {
    switch (kind()) {
        case Kind::Bool: return std::get<bool>(v_) ? 1.0 : 0.0;
        case Kind::Integer: return static_cast<double>(std::get<std::int64_t>(v_));
        case Kind::Real: return std::get<double>(v_);
        case Kind::Date: return std::get<Date>(v_).timeIntervalSince1970();
        default: return 0.0;
    }
}

// The reference points into this value, or to the shared empty string, so it must not be kept
// after the value is changed or destroyed.
const std::string& CDValue::stringValue() const {
    if (kind() == Kind::String) return std::get<std::string>(v_);
    return kEmptyString;
}

Date CDValue::dateValue() const {
    if (kind() == Kind::Date) return std::get<Date>(v_);
    if (isNumber()) return Date(doubleValue());
    return Date();
}

std::shared_ptr<const CDBytes> CDValue::bytes() const {
    if (kind() == Kind::Bytes) return std::get<std::shared_ptr<const CDBytes>>(v_);
    return nullptr;
}

const nlohmann::json& CDValue::jsonValue() const {
    if (kind() == Kind::Json) return *std::get<std::shared_ptr<const nlohmann::json>>(v_);
    return kNullJSON;
}

// The pointer is borrowed: it stays good only while this value or a copy sharing the same object
// lives.
const std::any* CDValue::objectValue() const {
    if (kind() == Kind::Object) return std::get<std::shared_ptr<const std::any>>(v_).get();
    return nullptr;
}

std::shared_ptr<NSManagedObject> CDValue::managedObject() const {
    if (kind() == Kind::ManagedObject) return std::get<std::shared_ptr<NSManagedObject>>(v_);
    return nullptr;
}

const std::vector<CDValue>& CDValue::arrayValue() const {
    if (kind() == Kind::Array) return *std::get<std::shared_ptr<const std::vector<CDValue>>>(v_);
    return kEmptyArray;
}

std::optional<std::string> CDValue::optionalString() const {
    if (kind() == Kind::String) return std::get<std::string>(v_);
    return std::nullopt;
}
// Stricter than int64Value: a date or a text gives nothing here, which lets a caller tell a stored
// 0 from a value that is no number.
std::optional<std::int64_t> CDValue::optionalInt64() const {
    if (isNumber()) return int64Value();
    return std::nullopt;
}
std::optional<double> CDValue::optionalDouble() const {
    if (isNumber()) return doubleValue();
    return std::nullopt;
}
std::optional<bool> CDValue::optionalBool() const {
    if (isNumber()) return boolValue();
    return std::nullopt;
}
std::optional<Date> CDValue::optionalDate() const {
    if (kind() == Kind::Date) return std::get<Date>(v_);
    return std::nullopt;
}

bool CDValue::operator==(const CDValue& other) const {
    Kind a = kind(), b = other.kind();
    bool an = isNumber(), bn = other.isNumber();
    if (an && bn) {
        // One real is enough to compare as doubles, so integer 3 equals 3.0. Without a real the
        // comparison stays in 64 bits, where true equals 1 and integers beyond 2^53 keep their
        // last digits.
        if (a == Kind::Real || b == Kind::Real) return doubleValue() == other.doubleValue();
        return int64Value() == other.int64Value();
    }
    // From here the kinds must match. A date therefore never equals a number, even where compare()
    // returns 0 for the two.
    if (a != b) return false;
    switch (a) {
        case Kind::Nil: return true;
        case Kind::String: return std::get<std::string>(v_) == std::get<std::string>(other.v_);
        case Kind::Date: return std::get<Date>(v_) == std::get<Date>(other.v_);
        case Kind::Bytes: {
            auto& x = std::get<std::shared_ptr<const CDBytes>>(v_);
            auto& y = std::get<std::shared_ptr<const CDBytes>>(other.v_);
            // Copies share one buffer, so the pointer test spares them the walk through the
            // content.
            return x == y || *x == *y;
        }
        case Kind::Json: {
            auto& x = std::get<std::shared_ptr<const nlohmann::json>>(v_);
            auto& y = std::get<std::shared_ptr<const nlohmann::json>>(other.v_);
            return x == y || *x == *y;
        }
        case Kind::Object:
            // An any cannot be compared by content, so two objects wrapped separately differ even
            // if they hold the same thing.
            return std::get<std::shared_ptr<const std::any>>(v_) == std::get<std::shared_ptr<const std::any>>(other.v_);
        case Kind::ManagedObject:
            return std::get<std::shared_ptr<NSManagedObject>>(v_) == std::get<std::shared_ptr<NSManagedObject>>(other.v_);
        case Kind::Array: return arrayValue() == other.arrayValue();
        default: return false;
    }
}

// Values are first sorted into ranks, and only values of one rank are compared by content. Nil is
// 0, numbers and dates 1, texts 2 and the remaining kinds 3, so the integer 500 comes before the
// text "10".
int CDValue::compare(const CDValue& a, const CDValue& b) {
    auto rank = [](const CDValue& v) {
        switch (v.kind()) {
            case Kind::Nil: return 0;
            case Kind::Bool:
            case Kind::Integer:
            case Kind::Real:
            case Kind::Date: return 1;
            case Kind::String: return 2;
            default: return 3;
        }
    };
    int ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb ? -1 : 1;
    if (ra == 0) return 0;
    if (ra == 1) {
        bool ints = (a.kind() == Kind::Integer || a.kind() == Kind::Bool) &&
                    (b.kind() == Kind::Integer || b.kind() == Kind::Bool);
        // Doubles would make 9007199254740992 and 9007199254740993 tie, so pairs without a real or
        // a date are compared as integers.
        if (ints) {
            auto x = a.int64Value(), y = b.int64Value();
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        double x = a.doubleValue(), y = b.doubleValue();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (ra == 2) {
        int c = a.stringValue().compare(b.stringValue());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (a.kind() == Kind::Bytes && b.kind() == Kind::Bytes) {
        auto x = a.bytes(), y = b.bytes();
        size_t n = std::min(x->size(), y->size());
        // The shared length is compared first and the sizes decide a tie, so {1, 2} comes before
        // {1, 2, 0}. With n at 0 memcmp is skipped, as data() of an empty vector may be null.
        int c = n ? std::memcmp(x->data(), y->data(), n) : 0;
        if (c != 0) return c < 0 ? -1 : 1;
        return x->size() < y->size() ? -1 : (x->size() > y->size() ? 1 : 0);
    }
    // Other pairs of this rank have no order and tie; 0 here does not mean that operator== holds.
    return 0;
}

std::string CDValue::description() const {
    switch (kind()) {
        case Kind::Nil: return "nil";
        case Kind::Bool: return boolValue() ? "1" : "0";
        case Kind::Integer: return std::to_string(int64Value());
        case Kind::Real: return formatDouble(doubleValue());
        case Kind::String: return stringValue();
        case Kind::Date: return formatDouble(dateValue().timeIntervalSince1970());
        case Kind::Bytes: return "<" + std::to_string(bytes()->size()) + " bytes>";
        // With the replace handler, invalid UTF-8 in a text becomes U+FFFD; the default handler
        // would throw from what may be a mere log line.
        case Kind::Json: return jsonValue().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        case Kind::Object: return "<object>";
        case Kind::ManagedObject: {
            auto o = managedObject();
            return o ? o->description() : "nil";
        }
        case Kind::Array: {
            std::string s = "(";
            bool first = true;
            // Elements describe themselves, so nested lists nest their brackets: 1, "a" and nil
            // give "(1, a, nil)", with texts unquoted.
            for (auto& e : arrayValue()) {
                if (!first) s += ", ";
                first = false;
                s += e.description();
            }
            return s + ")";
        }
    }
    return "";
}

// The kind is not recorded, so the way back can differ: a date is written as seconds, which
// fromJSONScalar reads as a real.
nlohmann::json CDValue::toJSON() const {
    switch (kind()) {
        case Kind::Nil: return nullptr;
        case Kind::Bool: return boolValue();
        case Kind::Integer: return int64Value();
        case Kind::Real: return doubleValue();
        case Kind::String: return stringValue();
        case Kind::Date: return dateValue().timeIntervalSince1970();
        case Kind::Json: return jsonValue();
        case Kind::Array: {
            nlohmann::json a = nlohmann::json::array();
            for (auto& e : arrayValue()) a.push_back(e.toJSON());
            return a;
        }
        // Bytes, transformer objects and managed objects have no JSON form and leave only their
        // description, such as "<4 bytes>"; their content cannot be restored from it.
        default: return description();
    }
}
