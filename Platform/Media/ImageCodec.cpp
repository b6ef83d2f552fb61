/*
 * Routes encoded image bytes to the JPEG, PNG or GIF codec picked by their leading bytes, after
 * refusing input that is empty or over the byte limit. A file path is first read into memory and
 * then takes the same decode route, so both meet the same limits. Failures travel back as a
 * MediaError with an optional detail text. Orientation is applied here after the codec returns, so
 * it works the same way for every format.
 */
#include "Platform/Media/ImageCodec.h"

#include "Platform/Media/ImageCodecInternal.h"
#include "Platform/Media/ImageTransform.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace Media {

namespace detail {

MediaError checkDimensions(int width, int height, const DecodeLimits& limits) {
    if (width <= 0 || height <= 0) return MediaError::Corrupt;
    if (width > limits.maxDimension || height > limits.maxDimension) return MediaError::TooManyPixels;
    // Both sides are widened before multiplying: 65536 x 65536 is 2^32, which does not fit a
    // 32-bit int.
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > limits.maxPixels) return MediaError::TooManyPixels;
    return MediaError::None;
}

}  // namespace detail

ImageFormat sniffImageFormat(const uint8_t* data, size_t size) {
    if (data == nullptr) return ImageFormat::Unknown;
    // Each test checks the size before it reads, so data shorter than a signature falls through to
    // Unknown.
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return ImageFormat::JPEG;
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size >= 8 && std::memcmp(data, png, 8) == 0) return ImageFormat::PNG;
    if (size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0)) return ImageFormat::GIF;
    return ImageFormat::Unknown;
}

MediaResult<ImageInfo> readImageInfo(const uint8_t* data, size_t size, const DecodeLimits& limits) {
    if (data == nullptr || size == 0) return {MediaError::NoData};
    if (size > limits.maxBytes) return {MediaError::TooManyBytes, std::to_string(size) + " bytes"};
    switch (sniffImageFormat(data, size)) {
        case ImageFormat::JPEG: return detail::readJPEGInfo(data, size, limits);
        case ImageFormat::PNG: return detail::readPNGInfo(data, size, limits);
        case ImageFormat::GIF: return detail::readGIFInfo(data, size, limits);
        case ImageFormat::Unknown: break;
    }
    return {MediaError::UnknownFormat};
}

int numberOfFrames(const uint8_t* data, size_t size) {
    switch (sniffImageFormat(data, size)) {
        case ImageFormat::GIF: {
            // The layout lists complete image blocks only, so a frame cut off at the end of the
            // data is not counted. A failed walk counts as 0.
            auto layout = detail::walkGIF(data, size);
            return layout ? static_cast<int>(layout->frames.size()) : 0;
        }
        case ImageFormat::JPEG:
        case ImageFormat::PNG: {
            // Counting needs only the header, so these limits are lifted as far as they go;
            // tighter ones would make a large but readable picture count as 0.
            DecodeLimits generous;
            generous.maxBytes = SIZE_MAX;
            generous.maxPixels = UINT64_MAX;
            generous.maxDimension = INT32_MAX;
            auto info = readImageInfo(data, size, generous);
            return info ? 1 : 0;
        }
        case ImageFormat::Unknown: break;
    }
    return 0;
}

MediaResult<DecodedImage> decodeImage(const uint8_t* data, size_t size, const DecodeLimits& limits,
                                      const DecodeOptions& options) {
    if (data == nullptr || size == 0) return {MediaError::NoData};
    if (size > limits.maxBytes) return {MediaError::TooManyBytes, std::to_string(size) + " bytes"};
    MediaResult<DecodedImage> result{MediaError::UnknownFormat};
    switch (sniffImageFormat(data, size)) {
        case ImageFormat::JPEG: result = detail::decodeJPEG(data, size, limits, options); break;
        case ImageFormat::PNG: result = detail::decodePNG(data, size, limits); break;
        case ImageFormat::GIF: result = detail::decodeGIF(data, size, limits, options); break;
        case ImageFormat::Unknown: return result;
    }
    // The result must hold an image before its orientation is read. After turning every frame the
    // orientation is reset to Up, so a caller that honours the field does not turn the picture a
    // second time.
    if (result && options.applyOrientation && result->orientation != ImageOrientation::Up) {
        for (auto& frame : result->frames) frame.bitmap = applyOrientation(frame.bitmap, result->orientation);
        result->orientation = ImageOrientation::Up;
    }
    return result;
}

MediaResult<Bytes> readFileBytes(const std::string& path, size_t maxBytes) {
    struct stat st {};
    // Only regular files pass, which also keeps fopen from waiting on a named pipe.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {MediaError::FileUnreadable, path};
    if (static_cast<uint64_t>(st.st_size) > maxBytes) return {MediaError::TooManyBytes, std::to_string(st.st_size) + " bytes"};
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return {MediaError::FileUnreadable, path};
    Bytes bytes;
    bytes.reserve(static_cast<size_t>(st.st_size));
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        // The file can grow after stat, so the limit is checked again for each chunk before it is
        // stored.
        if (bytes.size() + n > maxBytes) {
            std::fclose(file);
            return {MediaError::TooManyBytes, path};
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    // fread returns 0 both at the end of the file and on an error; ferror tells them apart and
    // must be asked before fclose.
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return {MediaError::FileUnreadable, path};
    return bytes;
}

MediaResult<DecodedImage> decodeImageFile(const std::string& path, const DecodeLimits& limits,
                                          const DecodeOptions& options) {
    auto bytes = readFileBytes(path, limits.maxBytes);
    if (!bytes) return {bytes.error(), bytes.detail()};
    return decodeImage(*bytes, limits, options);
}

std::vector<ImageFrame> framesWithTotalDuration(const std::vector<Bitmap>& bitmaps, double totalDuration) {
    std::vector<ImageFrame> frames;
    if (bitmaps.empty()) return frames;
    // Four bitmaps over 2.0 seconds get 0.5 each; the early return above keeps the divisor from
    // being zero.
    double each = totalDuration / static_cast<double>(bitmaps.size());
    for (const auto& bitmap : bitmaps) frames.push_back({bitmap, each});
    return frames;
}

}  // namespace Media
