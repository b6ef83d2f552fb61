/*
 * Maps the leading byte of a buffer to an image MIME type.
 */
#include "Classes/Foundation/NSData+HXAdditions.h"

namespace NSDataHXAdditions {

std::optional<std::string> contentTypeForImageData(std::string_view data) {
    if (data.empty()) {
        return std::nullopt;
    }
    // Where char is signed, 0xFF would read as -1 and match no case without the cast.
    switch (static_cast<unsigned char>(data[0])) {
        case 0xFF:
            return "image/jpeg";
        case 0x89:
            return "image/png";
        case 0x47:
            return "image/gif";
        case 0x49:
        case 0x4D:
            return "image/tiff";
        default:
            return std::nullopt;
    }
}

}  // namespace NSDataHXAdditions
