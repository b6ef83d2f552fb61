#include "Classes/Model/HXModelValues.h"

#include "Platform/Foundation/NSString.h"

#include <cmath>

namespace HXModelValues {

const nlohmann::json& member(const nlohmann::json& dictionary, const std::string& key) {
    static const nlohmann::json null;
    if (!dictionary.is_object()) return null;
    auto it = dictionary.find(key);
    return it == dictionary.end() ? null : *it;
}

std::optional<Date> dateFromSeconds(const nlohmann::json& value) {
    if (value.is_number_integer()) return Date(static_cast<double>(value.get<std::int64_t>()));
    if (value.is_number_unsigned()) return Date(static_cast<double>(value.get<std::uint64_t>()));
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (!std::isfinite(d)) return Date(0);
        return Date(std::trunc(d));
    }
    if (value.is_boolean()) return Date(value.get<bool>() ? 1.0 : 0.0);
    if (value.is_string()) return Date(static_cast<double>(NSString::longLongValue(value.get<std::string>())));
    return std::nullopt;
}

Date dateFromSecondsOrEpoch(const nlohmann::json& value) { return dateFromSeconds(value).value_or(Date(0)); }

std::string format(const std::string& format, const std::vector<std::string>& arguments) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == '@') {
                if (next < arguments.size()) out += arguments[next];
                ++next;
                ++i;
                continue;
            }
            if (format[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

std::optional<std::string> textOrNumber(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return NSString::stringValue(value.get<long long>());
    if (value.is_number_unsigned()) return NSString::stringValue(value.get<unsigned long long>());
    if (value.is_number_float()) return NSString::stringValue(value.get<double>());
    return std::nullopt;
}

}  // namespace HXModelValues
