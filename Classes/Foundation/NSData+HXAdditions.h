// Image-data type sniffing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace NSDataHXAdditions {

// The MIME type by the first byte only: 0xFF JPEG, 0x89 PNG, "G" GIF, "I" or "M" TIFF; none otherwise.
std::optional<std::string> contentTypeForImageData(std::string_view data);

}  // namespace NSDataHXAdditions
