#include "Platform/Net/HTTPResponse.h"

#include <algorithm>
#include <cctype>

namespace Net {

namespace {

std::string trimmedLower(std::string text) {
    auto notSpace = [](unsigned char c) { return std::isspace(c) == 0; };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
    text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::string HTTPResponse::MIMEType() const {
    std::string type = allHeaderFields.value("Content-Type");
    return trimmedLower(type.substr(0, type.find(';')));
}

std::string HTTPResponse::textEncodingName() const {
    std::string type = allHeaderFields.value("Content-Type");
    size_t position = 0;
    while ((position = type.find(';', position)) != std::string::npos) {
        ++position;
        size_t end = type.find(';', position);
        std::string parameter = type.substr(position, end == std::string::npos ? std::string::npos : end - position);
        size_t equals = parameter.find('=');
        if (equals != std::string::npos && trimmedLower(parameter.substr(0, equals)) == "charset") {
            std::string value = trimmedLower(parameter.substr(equals + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            return value;
        }
    }
    return {};
}

JSONResult HTTPResponse::parseJSON() const {
    return parseJSONData(body);
}

JSONResult HTTPResponse::parseJSONData(const std::string& bytes) {
    JSONResult result;
    bool blank = std::all_of(bytes.begin(), bytes.end(), [](unsigned char c) { return std::isspace(c) != 0; });
    if (blank) {
        return result;  // null, no error
    }
    result.value = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (result.value.is_discarded()) {
        result.value = nullptr;
        NetError error;
        error.domain = JSONErrorDomain;
        error.code = JSONErrorReadCorrupt;
        error.localizedDescription = "The data couldn't be read because it isn't in the correct format.";
        result.error = std::move(error);
    }
    return result;
}

}  // namespace Net
