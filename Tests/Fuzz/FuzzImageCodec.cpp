// JPEG, PNG and GIF as they arrive from the network: decoded or refused with an error value.
#include "Platform/Media/ImageCodec.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto decoded = Media::decodeImage(data, size, Media::DecodeLimits::untrusted());
    if (decoded) {
        for (const auto& frame : decoded->frames) (void)frame.bitmap.width;
    }
    (void)Media::sniffImageFormat(data, size);
    return 0;
}
