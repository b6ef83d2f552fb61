#pragma once
// A bitmap image: pixels in a Cairo ARGB32 image surface (premultiplied, native-endian 0xAARRGGBB).
// Width and height are in pixels; the scale a picture is shown at belongs to the UIKit image.
// An image can be an image mask (made from grey samples): drawing it paints the current fill
// colour where the samples are dark and leaves the light ones unpainted; as a clip it keeps the
// dark parts. An ordinary image used as a clip keeps what its alpha covers (an opaque image, its
// luminance).

#include "Platform/CoreGraphics/CGColor.h"
#include "Platform/CoreGraphics/CGGeometry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;

struct CGPixel {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;   // straight (not premultiplied) components
    bool operator==(const CGPixel& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

class CGImage {
public:
    // A transparent image of the given pixel size.
    static std::shared_ptr<CGImage> create(int width, int height, bool hasAlpha = true);
    // From straight RGBA bytes, 4 per pixel, rows `bytesPerRow` apart.
    static std::shared_ptr<CGImage> createWithRGBA(int width, int height, const std::uint8_t* rgba, std::size_t bytesPerRow,
                                                   bool hasAlpha = true);
    // The same, taking the bytes over: they become the image's pixels in place, without a copy.
    static std::shared_ptr<CGImage> createTakingRGBA(int width, int height, std::vector<std::uint8_t>&& rgba,
                                                     bool hasAlpha = true);
    // Takes a reference on an ARGB32 (or RGB24) image surface; the image shares its pixels.
    static std::shared_ptr<CGImage> createWithSurface(cairo_surface_t* surface);
    // An image mask from 8-bit grey samples (0 paints, 255 leaves alone).
    static std::shared_ptr<CGImage> createMask(int width, int height, const std::uint8_t* gray, std::size_t bytesPerRow);
    // An image mask from another image's pixels, reading their luminance as the samples (the way a
    // mask made from an RGB bitmap's bytes reads it).
    static std::shared_ptr<CGImage> createMaskFromImage(const CGImage& image);
    // Reads a PNG file; nullptr when it cannot be read.
    static std::shared_ptr<CGImage> createFromPNGFile(const std::string& path);
    static std::shared_ptr<CGImage> createFromPNGData(const std::vector<std::uint8_t>& data);

    ~CGImage();
    CGImage(const CGImage&) = delete;
    CGImage& operator=(const CGImage&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    bool isMask() const { return isMask_; }
    bool hasAlpha() const { return hasAlpha_; }
    std::size_t bytesPerRow() const;
    // Premultiplied ARGB32 rows; do not keep past the image's life.
    const std::uint8_t* data() const;
    std::uint8_t* mutableData();   // call markDirty() after writing
    void markDirty();
    cairo_surface_t* surface() const { return surface_; }

    CGPixel pixelAt(int x, int y) const;   // transparent outside the image
    // A copy of the pixels in r (pixel coordinates, top-left origin), clamped to the image; nullptr if empty.
    std::shared_ptr<CGImage> createWithImageInRect(CGRect r) const;
    std::shared_ptr<CGImage> copy() const;
    // Straight RGBA bytes, width * 4 per row.
    std::vector<std::uint8_t> rgbaData() const;
    // One row of them into `out` (width * 4 bytes).
    void rgbaRow(int y, std::uint8_t* out) const;
    bool writePNG(const std::string& path) const;
    std::vector<std::uint8_t> pngData() const;

private:
    CGImage() = default;
    cairo_surface_t* surface_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    bool isMask_ = false;
    bool hasAlpha_ = true;
};

using CGImageRef = std::shared_ptr<CGImage>;

inline std::size_t CGImageGetWidth(const CGImageRef& i) { return i ? i->width() : 0; }
inline std::size_t CGImageGetHeight(const CGImageRef& i) { return i ? i->height() : 0; }
inline bool CGImageIsMask(const CGImageRef& i) { return i && i->isMask(); }
inline CGImageRef CGImageCreateWithImageInRect(const CGImageRef& i, CGRect r) {
    return i ? i->createWithImageInRect(r) : nullptr;
}
