// Header fields of a request or an answer: names compare without regard to case, the first
// spelling set is kept, and order is preserved.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Net {

class HTTPHeaders {
public:
    using Field = std::pair<std::string, std::string>;

    HTTPHeaders() = default;
    HTTPHeaders(std::initializer_list<Field> fields);

    // Replaces any field of that name.
    void set(std::string_view name, std::string value);
    // Adds a field even when one of that name exists (answers may repeat fields).
    void add(std::string name, std::string value);
    void remove(std::string_view name);
    bool contains(std::string_view name) const;
    std::optional<std::string> get(std::string_view name) const;
    // The value, or "" when absent.
    std::string value(std::string_view name) const;

    const std::vector<Field>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }
    size_t size() const { return fields_.size(); }

    static bool namesEqual(std::string_view a, std::string_view b);

private:
    std::vector<Field> fields_;
};

}  // namespace Net
