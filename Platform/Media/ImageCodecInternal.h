#pragma once
// Shared between the codec sources; not part of the media layer's interface.

#include "Platform/Media/ImageCodec.h"

namespace Media::detail {

// Checks a declared frame size against the limits.
MediaError checkDimensions(int width, int height, const DecodeLimits& limits);

MediaResult<ImageInfo> readJPEGInfo(const uint8_t* data, size_t size, const DecodeLimits& limits);
MediaResult<ImageInfo> readPNGInfo(const uint8_t* data, size_t size, const DecodeLimits& limits);
MediaResult<ImageInfo> readGIFInfo(const uint8_t* data, size_t size, const DecodeLimits& limits);

MediaResult<DecodedImage> decodeJPEG(const uint8_t* data, size_t size, const DecodeLimits& limits,
                                     const DecodeOptions& options);
MediaResult<DecodedImage> decodePNG(const uint8_t* data, size_t size, const DecodeLimits& limits);
MediaResult<DecodedImage> decodeGIF(const uint8_t* data, size_t size, const DecodeLimits& limits,
                                    const DecodeOptions& options);

// The block structure of a GIF, read without decoding any pixels.
struct GIFLayout {
    int canvasWidth = 0;
    int canvasHeight = 0;
    struct Rect { int left, top, width, height; };
    std::vector<Rect> frames;   // complete image blocks only
    bool complete = false;      // every block is whole
    bool hasTrailer = false;
};
MediaResult<GIFLayout> walkGIF(const uint8_t* data, size_t size);

}  // namespace Media::detail
