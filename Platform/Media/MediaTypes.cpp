/*
 * Converts between the media layer's small value types: orientations and EXIF tags, formats and
 * MIME names, errors and text, and bitmaps and Cairo's pixel words. The name and orientation
 * functions are pure lookups that share no state and return string literals or enum values.
 * Bitmaps keep straight alpha, so the two Cairo functions multiply or divide by alpha on the way
 * through. That trip loses precision, so pixels should not cross it more often than needed.
 */
#include "Platform/Media/MediaTypes.h"

#include <cstring>

namespace Media {

ImageOrientation orientationFromEXIF(int exifValue) {
    switch (exifValue) {
        case 2: return ImageOrientation::UpMirrored;
        case 3: return ImageOrientation::Down;
        case 4: return ImageOrientation::DownMirrored;
        case 5: return ImageOrientation::LeftMirrored;
        case 6: return ImageOrientation::Right;
        case 7: return ImageOrientation::RightMirrored;
        case 8: return ImageOrientation::Left;
        default: return ImageOrientation::Up;
    }
}

// Inverse of orientationFromEXIF for tags 1 to 8. The switch has no default, so a compiler can
// warn about a new enumerator; the last return covers integers cast to the enum.
int exifFromOrientation(ImageOrientation orientation) {
    switch (orientation) {
        case ImageOrientation::Up: return 1;
        case ImageOrientation::UpMirrored: return 2;
        case ImageOrientation::Down: return 3;
        case ImageOrientation::DownMirrored: return 4;
        case ImageOrientation::LeftMirrored: return 5;
        case ImageOrientation::Right: return 6;
        case ImageOrientation::RightMirrored: return 7;
        case ImageOrientation::Left: return 8;
    }
    return 1;
}

// These are EXIF 5 to 8: a 4000x3000 photo stored as Right is seen as 3000x4000.
bool orientationSwapsAxes(ImageOrientation o) {
    return o == ImageOrientation::Left || o == ImageOrientation::Right || o == ImageOrientation::LeftMirrored ||
           o == ImageOrientation::RightMirrored;
}

const char* mimeTypeForFormat(ImageFormat format) {
    switch (format) {
        case ImageFormat::JPEG: return "image/jpeg";
        case ImageFormat::PNG: return "image/png";
        case ImageFormat::GIF: return "image/gif";
        case ImageFormat::Unknown: break;
    }
    return "";
}

const char* mediaErrorName(MediaError error) {
    switch (error) {
        case MediaError::None: return "none";
        case MediaError::NoData: return "no data";
        case MediaError::UnknownFormat: return "unknown format";
        case MediaError::TooManyBytes: return "too many bytes";
        case MediaError::TooManyPixels: return "too many pixels";
        case MediaError::TooManyFrames: return "too many frames";
        case MediaError::Truncated: return "truncated";
        case MediaError::Corrupt: return "corrupt";
        case MediaError::Unsupported: return "unsupported";
        case MediaError::EncodeFailed: return "encode failed";
        case MediaError::FileUnreadable: return "file unreadable";
        case MediaError::FileWriteFailed: return "file write failed";
    }
    return "unknown";
}

Bitmap Bitmap::filled(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    Bitmap bitmap(w, h);
    for (size_t i = 0; i < bitmap.rgba.size(); i += 4) {
        bitmap.rgba[i] = r;
        bitmap.rgba[i + 1] = g;
        bitmap.rgba[i + 2] = b;
        bitmap.rgba[i + 3] = a;
    }
    return bitmap;
}

// Stops at the first alpha below 255. An empty bitmap gives false.
bool Bitmap::hasTransparency() const {
    for (size_t i = 3; i < rgba.size(); i += 4) {
        if (rgba[i] != 255) return true;
    }
    return false;
}

// The caller provides height rows of stride bytes, each at least width * 4 long; padding after a
// row is left untouched.
void Bitmap::copyToPremultipliedARGB32(uint8_t* data, int stride) const {
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = pixel(x, y);
            uint32_t a = p[3];
            // Adding 127 rounds to the nearest value: 200 at alpha 128 gives (25600 + 127) / 255 =
            // 100.
            uint32_t r = (p[0] * a + 127) / 255;
            uint32_t g = (p[1] * a + 127) / 255;
            uint32_t b = (p[2] * a + 127) / 255;
            row[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
}

Bitmap Bitmap::fromPremultipliedARGB32(const uint8_t* data, int width, int height, int stride) {
    Bitmap bitmap(width, height);
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            uint32_t v = row[x];
            uint32_t a = v >> 24;
            uint8_t* p = bitmap.pixel(x, y);
            p[3] = static_cast<uint8_t>(a);
            // Colour cannot be recovered at alpha 0, and the division below would be by zero.
            if (a == 0) {
                p[0] = p[1] = p[2] = 0;
                continue;
            }
            // Stored 100 at alpha 128 gives (25500 + 64) / 128 = 199, not the original 200. The
            // cap matters when a colour exceeds its alpha: 200 at alpha 100 would give 510.
            auto un = [a](uint32_t c) { uint32_t v2 = (c * 255 + a / 2) / a; return static_cast<uint8_t>(v2 > 255 ? 255 : v2); };
            p[0] = un((v >> 16) & 0xff);
            p[1] = un((v >> 8) & 0xff);
            p[2] = un(v & 0xff);
        }
    }
    return bitmap;
}

// Frames without a given duration add 0, and no frames give 0.
double DecodedImage::totalDuration() const {
    double total = 0;
    for (const auto& frame : frames) total += frame.duration;
    return total;
}

}  // namespace Media
