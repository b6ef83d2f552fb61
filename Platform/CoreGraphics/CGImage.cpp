/*
 * Keeps bitmaps in reference-counted cairo image surfaces and converts them to and from RGBA
 * bytes, grey masks and PNG. A pixel is a 32-bit word with alpha in the top byte, then red, green
 * and blue, already multiplied by alpha. The RGBA factories multiply on the way in, and pixelAt
 * and rgbaRow divide again on the way out. hasAlpha_ and the surface format together decide
 * whether the top byte counts as alpha. Pixel reads flush the surface first, and writes to an
 * existing surface are followed by marking it dirty, so that cairo's view and the memory agree.
 */
#include "Platform/CoreGraphics/CGImage.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

inline std::uint32_t* row32(cairo_surface_t* s, int y) {
    // The stride is in bytes, so it is added to the byte pointer before the cast to pixel words.
    return reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s));
}

// Read cursor over a borrowed buffer, which must outlive the decoding call.
struct PNGReadState {
    const std::vector<std::uint8_t>* data;
    std::size_t offset;
};

cairo_status_t readPNG(void* closure, unsigned char* out, unsigned int length) {
    auto* st = static_cast<PNGReadState*>(closure);
    // A request past the end fails whole: nothing is copied and the offset stays put, so truncated
    // data ends in a decoding error.
    if (st->offset + length > st->data->size()) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, st->data->data() + st->offset, length);
    st->offset += length;
    return CAIRO_STATUS_SUCCESS;
}

cairo_status_t writePNGChunk(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
    // Cairo hands over the encoded file in pieces, so each one is appended.
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::shared_ptr<CGImage> CGImage::create(int width, int height, bool hasAlpha) {
    if (width <= 0 || height <= 0) return nullptr;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // On failure cairo returns a surface in an error state rather than a null pointer, so the
    // status has to be checked, and destroying that surface is still correct.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    std::shared_ptr<CGImage> img(new CGImage());
    img->surface_ = s;
    img->width_ = width;
    img->height_ = height;
    img->hasAlpha_ = hasAlpha;
    return img;
}

std::shared_ptr<CGImage> CGImage::createWithRGBA(int width, int height, const std::uint8_t* rgba, std::size_t bytesPerRow,
                                                 bool hasAlpha) {
    auto img = create(width, height, hasAlpha);
    // Without source pixels the new image is returned as it is; cairo clears fresh image surfaces
    // to zero.
    if (!img || !rgba) return img;
    cairo_surface_flush(img->surface_);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* src = rgba + y * bytesPerRow;
        std::uint32_t* dst = row32(img->surface_, y);
        for (int x = 0; x < width; ++x) {
            std::uint32_t r = src[4 * x], g = src[4 * x + 1], b = src[4 * x + 2], a = hasAlpha ? src[4 * x + 3] : 255;
            // Premultiplies with rounding: red 200 at alpha 128 gives (25600 + 127) / 255 = 100.
            // With alpha 255 the value is unchanged.
            r = (r * a + 127) / 255, g = (g * a + 127) / 255, b = (b * a + 127) / 255;
            dst[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    cairo_surface_mark_dirty(img->surface_);
    return img;
}

namespace {
// Cairo identifies user data by the key's address, so the contents of this object do not matter.
const cairo_user_data_key_t kOwnedPixelsKey{};
void deleteOwnedPixels(void* pixels) { delete static_cast<std::vector<std::uint8_t>*>(pixels); }
}  // namespace

// Converts the caller's buffer in place and lets the surface use it, which avoids a second pixel
// array. This works only if cairo's stride for the width is exactly four bytes per pixel; with
// another stride the pixels are copied by createWithRGBA.
std::shared_ptr<CGImage> CGImage::createTakingRGBA(int width, int height, std::vector<std::uint8_t>&& rgba, bool hasAlpha) {
    const cairo_format_t format = hasAlpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24;
    const std::size_t rowBytes = static_cast<std::size_t>(std::max(width, 0)) * 4;
    if (width <= 0 || height <= 0 || rgba.size() < rowBytes * static_cast<std::size_t>(height) ||
        cairo_format_stride_for_width(format, width) != static_cast<int>(rowBytes)) {
        return createWithRGBA(width, height, rgba.empty() ? nullptr : rgba.data(), rowBytes, hasAlpha);
    }
    // The vector lives on the heap because the surface keeps pointing at its bytes after this
    // function returns.
    auto* pixels = new std::vector<std::uint8_t>(std::move(rgba));
    // Each 4-byte pixel becomes the surface's premultiplied native-endian word where it lies.
    std::uint8_t* p = pixels->data();
    const std::size_t count = static_cast<std::size_t>(width) * height;
    for (std::size_t i = 0; i < count; ++i, p += 4) {
        // All four channels are read out before the word overwrites the same bytes. When hasAlpha
        // is false the fourth input byte is ignored.
        std::uint32_t r = p[0], g = p[1], b = p[2], a = hasAlpha ? p[3] : 255;
        if (a != 255) r = (r * a + 127) / 255, g = (g * a + 127) / 255, b = (b * a + 127) / 255;
        const std::uint32_t word = (a << 24) | (r << 16) | (g << 8) | b;
        std::memcpy(p, &word, 4);
    }
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(pixels->data(), format, width, height, static_cast<int>(rowBytes));
    // Once the user data is attached, cairo deletes the pixels along with the surface. If
    // attaching fails, ownership is still here, so the surface goes first and then the buffer it
    // points at.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_set_user_data(surface, &kOwnedPixelsKey, pixels, deleteOwnedPixels) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        delete pixels;
        return nullptr;
    }
    auto image = createWithSurface(surface);
    cairo_surface_destroy(surface);  // the image holds its own reference
    if (image) image->hasAlpha_ = hasAlpha;
    return image;
}

// Shares the surface's pixels instead of copying them, so later drawing into the surface shows in
// the image. Other surface types and formats are refused because the row code expects 32-bit
// colour words in memory.
std::shared_ptr<CGImage> CGImage::createWithSurface(cairo_surface_t* surface) {
    if (!surface || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) return nullptr;
    cairo_format_t f = cairo_image_surface_get_format(surface);
    if (f != CAIRO_FORMAT_ARGB32 && f != CAIRO_FORMAT_RGB24) return nullptr;
    std::shared_ptr<CGImage> img(new CGImage());
    // The image takes a reference of its own, which the destructor drops; the caller still has to
    // release the one it holds.
    img->surface_ = cairo_surface_reference(surface);
    img->width_ = cairo_image_surface_get_width(surface);
    img->height_ = cairo_image_surface_get_height(surface);
    img->hasAlpha_ = f == CAIRO_FORMAT_ARGB32;
    return img;
}

std::shared_ptr<CGImage> CGImage::createMask(int width, int height, const std::uint8_t* gray, std::size_t bytesPerRow) {
    auto img = create(width, height, false);
    if (!img || !gray) return img;
    for (int y = 0; y < height; ++y) {
        std::uint32_t* dst = row32(img->surface_, y);
        for (int x = 0; x < width; ++x) {
            std::uint32_t v = gray[y * bytesPerRow + x];
            // The grey level goes into all three colour channels of an opaque pixel, so 0x80
            // becomes 0xFF808080.
            dst[x] = 0xFF000000u | (v << 16) | (v << 8) | v;
        }
    }
    cairo_surface_mark_dirty(img->surface_);
    img->isMask_ = true;
    return img;
}

std::shared_ptr<CGImage> CGImage::createMaskFromImage(const CGImage& image) {
    std::vector<std::uint8_t> gray(static_cast<std::size_t>(image.width_) * image.height_);
    for (int y = 0; y < image.height_; ++y) {
        for (int x = 0; x < image.width_; ++x) {
            // pixelAt returns colour with alpha divided out, which is why the luminance below is
            // multiplied by alpha again. White at alpha 128 therefore gives mask level 128, and
            // transparent pixels give 0.
            CGPixel p = image.pixelAt(x, y);
            // Composite over black, as the bitmap's bytes hold premultiplied values.
            double l = (0.299 * p.r + 0.587 * p.g + 0.114 * p.b) * p.a / 255.0;
            gray[static_cast<std::size_t>(y) * image.width_ + x] = static_cast<std::uint8_t>(std::lround(l));
        }
    }
    return createMask(image.width_, image.height_, gray.data(), image.width_);
}

std::shared_ptr<CGImage> CGImage::createFromPNGFile(const std::string& path) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    auto img = createWithSurface(s);
    // Drops only the local reference. If createWithSurface refused the format, this frees the
    // surface.
    cairo_surface_destroy(s);
    return img;
}

std::shared_ptr<CGImage> CGImage::createFromPNGData(const std::vector<std::uint8_t>& data) {
    // The cursor can live on the stack because cairo reads the whole stream before the call
    // returns.
    PNGReadState st{&data, 0};
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(readPNG, &st);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    auto img = createWithSurface(s);
    cairo_surface_destroy(s);
    return img;
}

CGImage::~CGImage() {
    if (surface_) cairo_surface_destroy(surface_);
}

std::size_t CGImage::bytesPerRow() const { return static_cast<std::size_t>(cairo_image_surface_get_stride(surface_)); }

const std::uint8_t* CGImage::data() const {
    // Completes any pending cairo drawing so that the bytes are current. The pointer stays valid
    // only as long as the surface does.
    cairo_surface_flush(surface_);
    return cairo_image_surface_get_data(surface_);
}

// After writing through this pointer, call markDirty, or cairo may go on using what it cached from
// the old pixels.
std::uint8_t* CGImage::mutableData() {
    cairo_surface_flush(surface_);
    return cairo_image_surface_get_data(surface_);
}

void CGImage::markDirty() { cairo_surface_mark_dirty(surface_); }

CGPixel CGImage::pixelAt(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return {};
    cairo_surface_flush(surface_);
    std::uint32_t v = row32(surface_, y)[x];
    std::uint32_t a = hasAlpha_ && cairo_image_surface_get_format(surface_) == CAIRO_FORMAT_ARGB32 ? v >> 24 : 255;
    std::uint32_t r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
    // Leaves before the division by alpha below.
    if (a == 0) return {0, 0, 0, 0};
    if (a < 255) {
        // Undoes the premultiplication with rounding, which can lose a little: the stored 100 at
        // alpha 128 gives (25500 + 64) / 128 = 199, not the original 200. The cap matters when a
        // stored channel exceeds its alpha: 130 at alpha 128 would give 259.
        r = std::min<std::uint32_t>(255, (r * 255 + a / 2) / a);
        g = std::min<std::uint32_t>(255, (g * 255 + a / 2) / a);
        b = std::min<std::uint32_t>(255, (b * 255 + a / 2) / a);
    }
    return {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b),
            static_cast<std::uint8_t>(a)};
}

std::shared_ptr<CGImage> CGImage::createWithImageInRect(CGRect r) const {
    // The rect is first widened to whole pixels and then clipped to the image, so the coordinates
    // below are valid indices. A rect wholly outside, or a null one, ends in a null result.
    CGRect i = CGRectIntersection(CGRectIntegral(r), CGRectMake(0, 0, width_, height_));
    if (CGRectIsEmpty(i)) return nullptr;
    int x0 = static_cast<int>(i.origin.x), y0 = static_cast<int>(i.origin.y);
    int w = static_cast<int>(i.size.width), h = static_cast<int>(i.size.height);
    auto out = create(w, h, hasAlpha_);
    if (!out) return nullptr;
    cairo_surface_flush(surface_);
    bool opaqueSource = cairo_image_surface_get_format(surface_) == CAIRO_FORMAT_RGB24;
    for (int y = 0; y < h; ++y) {
        std::uint32_t* dst = row32(out->surface_, y);
        std::memcpy(dst, row32(surface_, y0 + y) + x0, 4 * w);
        if (opaqueSource)   // the unused byte of an opaque pixel becomes a real alpha
            for (int x = 0; x < w; ++x) dst[x] |= 0xFF000000u;
    }
    cairo_surface_mark_dirty(out->surface_);
    out->isMask_ = isMask_;
    return out;
}

// The crop allocates a new surface, so the copy's pixels are independent of this image; the mask
// flag is carried over.
std::shared_ptr<CGImage> CGImage::copy() const { return createWithImageInRect(CGRectMake(0, 0, width_, height_)); }

// Writes one row as unpremultiplied R, G, B, A bytes, with the same arithmetic as pixelAt. The
// caller must provide width times 4 bytes; a row outside the image leaves them untouched.
void CGImage::rgbaRow(int y, std::uint8_t* out) const {
    if (y < 0 || y >= height_) return;
    cairo_surface_flush(surface_);
    const std::uint32_t* row = row32(surface_, y);
    const bool alpha = hasAlpha_ && cairo_image_surface_get_format(surface_) == CAIRO_FORMAT_ARGB32;
    for (int x = 0; x < width_; ++x, out += 4) {
        std::uint32_t v = row[x];
        std::uint32_t a = alpha ? v >> 24 : 255;
        std::uint32_t r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
        if (a == 0) {
            r = g = b = 0;
        } else if (a < 255) {
            r = std::min<std::uint32_t>(255, (r * 255 + a / 2) / a);
            g = std::min<std::uint32_t>(255, (g * 255 + a / 2) / a);
            b = std::min<std::uint32_t>(255, (b * 255 + a / 2) / a);
        }
        out[0] = static_cast<std::uint8_t>(r);
        out[1] = static_cast<std::uint8_t>(g);
        out[2] = static_cast<std::uint8_t>(b);
        out[3] = static_cast<std::uint8_t>(a);
    }
}

std::vector<std::uint8_t> CGImage::rgbaData() const {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width_) * height_ * 4);
    // The output is tightly packed at width times 4 bytes per row, whatever the surface's stride.
    for (int y = 0; y < height_; ++y) rgbaRow(y, &out[static_cast<std::size_t>(y) * width_ * 4]);
    return out;
}

bool CGImage::writePNG(const std::string& path) const {
    return cairo_surface_write_to_png(surface_, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

std::vector<std::uint8_t> CGImage::pngData() const {
    std::vector<std::uint8_t> out;
    // A failed write may already have appended some chunks, so they are discarded and an empty
    // vector signals failure.
    if (cairo_surface_write_to_png_stream(surface_, writePNGChunk, &out) != CAIRO_STATUS_SUCCESS) out.clear();
    return out;
}
