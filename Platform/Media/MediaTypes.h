#pragma once
// The plain value types of the media layer: bitmaps, decoded (possibly animated) images, the
// limits that guard decoding of images from outside, and the error values every call reports.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Media {

// How the stored pixels must be turned to be seen upright. The numbers are the platform's image
// orientation values (up, down, left, right, then the four mirrored forms), which photo-library
// assets share; EXIF orientation tags (1-8) map onto them with orientationFromEXIF.
enum class ImageOrientation : int {
    Up = 0,             // EXIF 1
    Down = 1,           // EXIF 3: turned half round
    Left = 2,           // EXIF 8: shown after a quarter turn anticlockwise
    Right = 3,          // EXIF 6: shown after a quarter turn clockwise
    UpMirrored = 4,     // EXIF 2: mirrored left to right
    DownMirrored = 5,   // EXIF 4: mirrored top to bottom
    LeftMirrored = 6,   // EXIF 5: mirrored along the main diagonal
    RightMirrored = 7,  // EXIF 7: mirrored along the other diagonal
};

ImageOrientation orientationFromEXIF(int exifValue);   // anything outside 1-8 is Up
int exifFromOrientation(ImageOrientation orientation);
// Whether showing the image upright swaps its width and height (the four quarter-turn forms).
bool orientationSwapsAxes(ImageOrientation orientation);

enum class ImageFormat { Unknown, JPEG, PNG, GIF };
const char* mimeTypeForFormat(ImageFormat format);   // "image/jpeg", "image/png", "image/gif", "" for Unknown

enum class MediaError {
    None,
    NoData,           // empty input
    UnknownFormat,    // not an image (or video) this layer reads
    TooManyBytes,     // input larger than the limit
    TooManyPixels,    // declared size larger than the limit (checked before decoding)
    TooManyFrames,    // more frames than the limit (counted before decoding)
    Truncated,        // the data ends before the image does
    Corrupt,          // malformed data
    Unsupported,      // a valid file of a kind this layer does not handle (codec missing, ...)
    EncodeFailed,
    FileUnreadable,
    FileWriteFailed,
};
const char* mediaErrorName(MediaError error);

// A result or the reason there is none.
template <class T>
class MediaResult {
public:
    MediaResult(T value) : value_(std::move(value)) {}
    MediaResult(MediaError error, std::string detail = {}) : error_(error), detail_(std::move(detail)) {}

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    MediaError error() const { return error_; }
    const std::string& detail() const { return detail_; }
    T& value() { return *value_; }
    const T& value() const { return *value_; }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    T takeValue() { return std::move(*value_); }

private:
    std::optional<T> value_;
    MediaError error_ = MediaError::None;
    std::string detail_;
};

// 8-bit RGBA pixels, straight (not premultiplied) alpha, rows top to bottom without padding.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;   // width * height * 4 bytes

    Bitmap() = default;
    Bitmap(int w, int h) : width(w), height(h), rgba(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0) {}
    static Bitmap filled(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255);

    bool empty() const { return width <= 0 || height <= 0; }
    uint8_t* pixel(int x, int y) { return rgba.data() + (static_cast<size_t>(y) * width + x) * 4; }
    const uint8_t* pixel(int x, int y) const { return rgba.data() + (static_cast<size_t>(y) * width + x) * 4; }
    // Whether any pixel is less than fully opaque.
    bool hasTransparency() const;

    // Cairo's native image format (CAIRO_FORMAT_ARGB32): premultiplied, one 32-bit word per pixel
    // in the machine's byte order. stride is in bytes.
    void copyToPremultipliedARGB32(uint8_t* data, int stride) const;
    static Bitmap fromPremultipliedARGB32(const uint8_t* data, int width, int height, int stride);
};

// One frame of an image; still images have exactly one.
struct ImageFrame {
    Bitmap bitmap;
    double duration = 0;   // seconds this frame stays on screen (animated GIFs; 0 when not given)
};

struct DecodedImage {
    ImageFormat format = ImageFormat::Unknown;
    std::vector<ImageFrame> frames;
    ImageOrientation orientation = ImageOrientation::Up;   // from EXIF; Up once applied
    int loopCount = 0;                                      // GIF: 0 = for ever

    int width() const { return frames.empty() ? 0 : frames.front().bitmap.width; }
    int height() const { return frames.empty() ? 0 : frames.front().bitmap.height; }
    bool isAnimated() const { return frames.size() > 1; }
    double totalDuration() const;
    const Bitmap& bitmap() const { return frames.front().bitmap; }
};

// What is known from an image's header alone.
struct ImageInfo {
    ImageFormat format = ImageFormat::Unknown;
    int width = 0;    // as stored (before orientation)
    int height = 0;
    int frameCount = 0;
    ImageOrientation orientation = ImageOrientation::Up;
};

// Caps for images from outside, checked from the header before any pixel is decoded.
struct DecodeLimits {
    size_t maxBytes = 64u * 1024 * 1024;
    uint64_t maxPixels = 50'000'000;          // per frame (a 48-megapixel photo passes)
    int maxDimension = 20000;                  // per side
    int maxFrames = 1000;
    uint64_t maxTotalPixels = 100'000'000;    // all frames of an animation together

    static DecodeLimits untrusted() { return {}; }
};

struct DecodeOptions {
    // Turn the pixels upright by the EXIF orientation; the result's orientation is then Up.
    bool applyOrientation = false;
    // Decode only the first frame of an animation.
    bool firstFrameOnly = false;
    // A hint: the caller will scale the result so that its longer side is at most this many pixels,
    // so a JPEG may be decoded at a reduced size that is still at least this large. 0: full size.
    int maxPixelSize = 0;
};

}  // namespace Media
