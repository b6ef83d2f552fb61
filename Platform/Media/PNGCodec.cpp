// PNG through libpng, read from and written to memory. libpng reports errors by longjmp to the
// buffer of its struct; nothing with a destructor is made between setjmp and the guarded calls.
#include "Platform/Media/ImageCodecInternal.h"

#include <csetjmp>
#include <cstring>

#include <png.h>
#include <zlib.h>

namespace Media {

namespace {

// Cursor over the input for readBytes. It keeps at <= size, so size - at cannot wrap round;
// truncated outlives the jump and tells the error branch which error to report.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at;
    bool truncated;
};

// libpng asks for exact lengths, so a short remainder is an error, not a partial read. png_error
// does not return: it goes through quietError back to the setjmp, and the copy below is not
// reached.
void readBytes(png_structp png, png_bytep out, png_size_t length) {
    auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
    if (reader->size - reader->at < length) {
        reader->truncated = true;
        png_error(png, "truncated");
    }
    std::memcpy(out, reader->data + reader->at, length);
    reader->at += length;
}

void quietWarning(png_structp, png_const_charp) {}
// Replaces libpng's default handler, which prints to stderr. libpng requires that an error handler
// does not return, hence the jump.
[[noreturn]] void quietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void writeBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Kept out of the functions that hold a jump buffer, so no container code is inlined there.
[[gnu::noinline]] void allocatePixels(Bitmap& bitmap, std::vector<png_bytep>& rows, png_uint_32 width, png_uint_32 height) {
    bitmap.width = static_cast<int>(width);
    bitmap.height = static_cast<int>(height);
    bitmap.rgba.assign(static_cast<size_t>(width) * height * 4, 0);
    rows.resize(height);
    // Rows point into the one pixel buffer, width * 4 bytes apart, so the buffer must not be
    // resized while libpng uses them.
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = bitmap.rgba.data() + static_cast<size_t>(y) * width * 4;
}

}  // namespace

namespace detail {

MediaResult<ImageInfo> readPNGInfo(const uint8_t* data, size_t size, const DecodeLimits& limits) {
    // The IHDR chunk comes first and fixes the size; read it directly.
    if (size < 8 + 8 + 13) return {MediaError::Truncated};
    // After the 8-byte signature come the chunk's length (4 bytes), its type (4), then width and
    // height, so those sit at offsets 16 and 20 of the file.
    const uint8_t* ihdr = data + 8;
    if (std::memcmp(ihdr + 4, "IHDR", 4) != 0) return {MediaError::Corrupt, "no IHDR"};
    auto be32 = [](const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; };
    uint32_t w = be32(ihdr + 8), h = be32(ihdr + 12);
    // Larger values would not fit the int casts that follow.
    if (w > 0x7fffffffu || h > 0x7fffffffu) return {MediaError::TooManyPixels};
    if (MediaError e = checkDimensions(static_cast<int>(w), static_cast<int>(h), limits); e != MediaError::None)
        return {e, std::to_string(w) + "x" + std::to_string(h)};
    ImageInfo info;
    info.format = ImageFormat::PNG;
    info.width = static_cast<int>(w);
    info.height = static_cast<int>(h);
    info.frameCount = 1;
    return info;
}

namespace {

// The caller owns bitmap and rows, so a jump out of libpng skips no destructor of theirs; they may
// be partly filled on failure.
MediaError decodePNGPixels(const uint8_t* data, size_t size, const DecodeLimits& limits, Bitmap& bitmap,
                           std::vector<png_bytep>& rows) {
    Reader reader{data, size, 0, false};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning);
    if (png == nullptr) return MediaError::Corrupt;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return MediaError::Corrupt;
    }
    // Returns 0 when first called and non-zero when an error jumps back. It must come before the
    // first libpng call that can fail, as the jump needs a live frame to land in.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return reader.truncated ? MediaError::Truncated : MediaError::Corrupt;
    }
    png_set_read_fn(png, &reader, readBytes);
    png_set_user_limits(png, static_cast<png_uint_32>(limits.maxDimension), static_cast<png_uint_32>(limits.maxDimension));
    png_set_chunk_malloc_max(png, 16u * 1024 * 1024);   // text and ICC chunks cannot inflate without bound
    png_read_info(png, info);
    png_uint_32 width = png_get_image_width(png, info);
    png_uint_32 height = png_get_image_height(png, info);
    int colorType = png_get_color_type(png, info);
    int bitDepth = png_get_bit_depth(png, info);
    // From here the transformations bring each colour type to 8-bit RGBA, the layout Bitmap needs.
    // They must be requested before png_read_update_info, which fixes the row format.
    if (bitDepth == 16) png_set_strip_16(png);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    // Turns a transparent colour or palette transparency into a real alpha channel.
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    // Adds an opaque fourth byte to rows that still have no alpha; rows with alpha keep their own.
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    // Lets png_read_image run each pass of an interlaced file.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    allocatePixels(bitmap, rows, width, height);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return MediaError::None;
}

}  // namespace

// The header check comes first, so an image over the limits is refused before its pixels are
// allocated.
MediaResult<DecodedImage> decodePNG(const uint8_t* data, size_t size, const DecodeLimits& limits) {
    auto header = readPNGInfo(data, size, limits);
    if (!header) return {header.error(), header.detail()};
    DecodedImage image;
    image.format = ImageFormat::PNG;
    image.frames.resize(1);
    std::vector<png_bytep> rows;
    MediaError failure = decodePNGPixels(data, size, limits, image.frames[0].bitmap, rows);
    if (failure != MediaError::None) return {failure};
    return image;
}

}  // namespace detail

MediaResult<Bytes> encodePNG(const Bitmap& bitmap, PNGCompression compression) {
    // The size check keeps the row loop from reading past a buffer that is shorter than width and
    // height claim.
    if (bitmap.empty() || bitmap.rgba.size() < static_cast<size_t>(bitmap.width) * bitmap.height * 4)
        return {MediaError::EncodeFailed, "empty bitmap"};
    bool alpha = bitmap.hasTransparency();
    Bytes out;
    std::vector<uint8_t> rgb;
    // Room for one packed row, reused for each line: 100 pixels need 300 bytes. Opaque images are
    // written as RGB, which drops a constant channel.
    if (!alpha) rgb.resize(static_cast<size_t>(bitmap.width) * 3);

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning);
    if (png == nullptr) return {MediaError::EncodeFailed};
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return {MediaError::EncodeFailed};
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {MediaError::EncodeFailed};
    }
    png_set_write_fn(png, &out, writeBytes, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(bitmap.width), static_cast<png_uint_32>(bitmap.height), 8,
                 alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 6);
    // A single fixed filter spares libpng from trying several per row, and Z_RLE limits zlib to
    // matching runs. Both trade file size for speed.
    if (compression == PNGCompression::Fast) {
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
        png_set_compression_strategy(png, Z_RLE);
    }
    png_write_info(png, info);
    for (int y = 0; y < bitmap.height; ++y) {
        const uint8_t* src = bitmap.pixel(0, y);
        if (alpha) {
            png_write_row(png, const_cast<png_bytep>(src));
        } else {
            // Copies the first three of each four bytes, leaving out alpha.
            for (int x = 0; x < bitmap.width; ++x) std::memcpy(&rgb[x * 3], src + x * 4, 3);
            png_write_row(png, rgb.data());
        }
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace Media
