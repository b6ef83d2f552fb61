#include "Platform/Net/HTTPHeaders.h"

#include <algorithm>
#include <cctype>

namespace Net {

HTTPHeaders::HTTPHeaders(std::initializer_list<Field> fields) {
    for (const auto& field : fields) {
        set(field.first, field.second);
    }
}

bool HTTPHeaders::namesEqual(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

void HTTPHeaders::set(std::string_view name, std::string value) {
    auto it = std::find_if(fields_.begin(), fields_.end(),
                           [&](const Field& field) { return namesEqual(field.first, name); });
    if (it == fields_.end()) {
        fields_.emplace_back(std::string(name), std::move(value));
        return;
    }
    it->second = std::move(value);
    fields_.erase(std::remove_if(it + 1, fields_.end(),
                                 [&](const Field& field) { return namesEqual(field.first, name); }),
                  fields_.end());
}

void HTTPHeaders::add(std::string name, std::string value) {
    fields_.emplace_back(std::move(name), std::move(value));
}

void HTTPHeaders::remove(std::string_view name) {
    fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                                 [&](const Field& field) { return namesEqual(field.first, name); }),
                  fields_.end());
}

bool HTTPHeaders::contains(std::string_view name) const {
    return get(name).has_value();
}

std::optional<std::string> HTTPHeaders::get(std::string_view name) const {
    for (const auto& field : fields_) {
        if (namesEqual(field.first, name)) {
            return field.second;
        }
    }
    return std::nullopt;
}

std::string HTTPHeaders::value(std::string_view name) const {
    return get(name).value_or(std::string());
}

}  // namespace Net
