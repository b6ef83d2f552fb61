// Links and push payloads from outside: addresses parsed, their queries split, photo links told
// apart, payloads read as JSON and their numbers as text.
#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/HXAppDelegate.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Foundation/NSURL.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (auto url = NSURL::URLWithString(text)) {
        (void)url->host();
        (void)url->lastPathComponent();
        (void)HXAppDelegate::parseQueryString(url->query().value_or(""));
    }
    (void)HXAppDelegate::parseQueryString(text);
    (void)NSStringHXAdditions::isPhotoURL(text);
    (void)NSString::doubleValue(text);
    (void)NSString::longLongValue(text);
    auto payload = nlohmann::json::parse(text, nullptr, false);
    if (!payload.is_discarded()) (void)payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return 0;
}
