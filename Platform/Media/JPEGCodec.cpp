// JPEG through libjpeg-turbo. libjpeg reports fatal errors through a callback that must not
// return, so each entry point sets a jump buffer; no C++ object is constructed between the
// setjmp and the end of the guarded calls.
#include "Platform/Media/ImageCodecInternal.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

namespace Media {

namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    jmp_buf jump;
    bool truncated = false;
    char message[JMSG_LENGTH_MAX] = {0};
    jpeg_progress_mgr progress;
};

// A progressive JPEG may hold any number of scans, each a pass over the whole picture; a crafted
// file with thousands of them costs minutes. Real encoders write at most a few dozen.
constexpr int kMaxScans = 256;

void onProgress(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMaxScans) {
        auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
        std::snprintf(manager->message, sizeof manager->message, "more than %d scans", kMaxScans);
        longjmp(manager->jump, 1);
    }
}

void onError(j_common_ptr cinfo) {
    auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, manager->message);
    longjmp(manager->jump, 1);
}

void onMessage(j_common_ptr cinfo, int level) {
    auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
    // A warning that the data ran out: libjpeg fills the rest with grey, which must not pass as
    // a whole picture.
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) manager->truncated = true;
}

void installErrorManager(ErrorManager& manager, jpeg_decompress_struct& cinfo) {
    cinfo.err = jpeg_std_error(&manager.base);
    manager.base.error_exit = onError;
    manager.base.emit_message = onMessage;
    manager.base.output_message = [](j_common_ptr) {};
}

// After jpeg_create_decompress, which clears the struct.
void attachScanLimit(ErrorManager& manager, jpeg_decompress_struct& cinfo) {
    manager.progress.progress_monitor = onProgress;
    cinfo.progress = &manager.progress;
}

uint16_t read16(const uint8_t* p, bool bigEndian) {
    return bigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}
uint32_t read32(const uint8_t* p, bool bigEndian) {
    return bigEndian ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                     : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
}

// The orientation tag of IFD0 in an APP1 "Exif" payload; every offset is checked.
int exifOrientationFromAPP1(const uint8_t* p, size_t n) {
    if (n < 14 || std::memcmp(p, "Exif\0\0", 6) != 0) return 1;
    const uint8_t* tiff = p + 6;
    size_t size = n - 6;
    bool big;
    if (tiff[0] == 'M' && tiff[1] == 'M') big = true;
    else if (tiff[0] == 'I' && tiff[1] == 'I') big = false;
    else return 1;
    if (read16(tiff + 2, big) != 42) return 1;
    uint32_t ifd = read32(tiff + 4, big);
    if (ifd > size || size - ifd < 2) return 1;
    uint16_t count = read16(tiff + ifd, big);
    size_t entries = ifd + 2;
    for (uint16_t i = 0; i < count; ++i) {
        size_t at = entries + static_cast<size_t>(i) * 12;
        if (at + 12 > size) break;
        if (read16(tiff + at, big) != 0x0112) continue;
        uint16_t type = read16(tiff + at + 2, big);
        if (type == 3) return read16(tiff + at + 8, big);         // SHORT
        if (type == 4) return static_cast<int>(read32(tiff + at + 8, big));   // LONG, seen in the wild
        return 1;
    }
    return 1;
}

// Kept out of the functions that hold a jump buffer, so no container code is inlined there.
[[gnu::noinline]] void allocatePixels(Bitmap& bitmap, int width, int height) {
    bitmap.width = width;
    bitmap.height = height;
    bitmap.rgba.assign(static_cast<size_t>(width) * height * 4, 0);
}

[[gnu::noinline]] MediaResult<ImageInfo> stillInfo(ImageFormat format, int width, int height, ImageOrientation o) {
    ImageInfo info;
    info.format = format;
    info.width = width;
    info.height = height;
    info.frameCount = 1;
    info.orientation = o;
    return info;
}

// In place: four CMYK bytes per pixel to RGBA. Files written by Adobe's software store the inks
// inverted (0 = full ink), which is what nearly every CMYK JPEG is.
void cmykToRGBA(Bitmap& bitmap, bool inverted) {
    for (size_t i = 0; i + 3 < bitmap.rgba.size(); i += 4) {
        unsigned c = bitmap.rgba[i], m = bitmap.rgba[i + 1], y = bitmap.rgba[i + 2], k = bitmap.rgba[i + 3];
        if (!inverted) { c = 255 - c; m = 255 - m; y = 255 - y; k = 255 - k; }
        bitmap.rgba[i] = static_cast<uint8_t>(c * k / 255);
        bitmap.rgba[i + 1] = static_cast<uint8_t>(m * k / 255);
        bitmap.rgba[i + 2] = static_cast<uint8_t>(y * k / 255);
        bitmap.rgba[i + 3] = 255;
    }
}

}  // namespace

ImageOrientation readJPEGOrientation(const uint8_t* data, size_t size) {
    // Walk the markers up to the first frame header; APP1 carries the EXIF block.
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return ImageOrientation::Up;
    size_t at = 2;
    while (at + 4 <= size) {
        if (data[at] != 0xFF) return ImageOrientation::Up;
        uint8_t marker = data[at + 1];
        if (marker == 0xFF) { ++at; continue; }
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) { at += 2; continue; }
        if (marker == 0xDA || marker == 0xD9) break;   // image data starts: no EXIF after this
        size_t length = static_cast<size_t>(data[at + 2]) << 8 | data[at + 3];
        if (length < 2 || at + 2 + length > size) break;
        if (marker == 0xE1) {
            int value = exifOrientationFromAPP1(data + at + 4, length - 2);
            if (value != 1) return orientationFromEXIF(value);
        }
        at += 2 + length;
    }
    return ImageOrientation::Up;
}

namespace detail {

MediaResult<ImageInfo> readJPEGInfo(const uint8_t* data, size_t size, const DecodeLimits& limits) {
    jpeg_decompress_struct cinfo;
    ErrorManager manager;
    installErrorManager(manager, cinfo);
    jpeg_create_decompress(&cinfo);
    attachScanLimit(manager, cinfo);
    if (setjmp(manager.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return {manager.truncated ? MediaError::Truncated : MediaError::Corrupt};
    }
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    int status = jpeg_read_header(&cinfo, TRUE);
    int width = static_cast<int>(cinfo.image_width);
    int height = static_cast<int>(cinfo.image_height);
    bool truncated = manager.truncated;
    jpeg_destroy_decompress(&cinfo);
    if (status != JPEG_HEADER_OK || truncated) return {MediaError::Truncated};
    if (MediaError e = checkDimensions(width, height, limits); e != MediaError::None)
        return {e};
    return stillInfo(ImageFormat::JPEG, width, height, readJPEGOrientation(data, size));
}

namespace {

// The guarded part: only C structures and the bitmap passed in.
MediaError decodeJPEGPixels(const uint8_t* data, size_t size, const DecodeLimits& limits, const DecodeOptions& options,
                            Bitmap& bitmap) {
    MediaError failure = MediaError::None;
    jpeg_decompress_struct cinfo;
    ErrorManager manager;
    installErrorManager(manager, cinfo);
    jpeg_create_decompress(&cinfo);
    attachScanLimit(manager, cinfo);
    if (setjmp(manager.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return manager.truncated ? MediaError::Truncated : MediaError::Corrupt;
    }
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || manager.truncated) {
        failure = MediaError::Truncated;
    } else {
        failure = checkDimensions(static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height), limits);
    }
    if (failure == MediaError::None) {
        // CMYK (and YCCK) files come out as CMYK and are turned into RGB below.
        const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
        cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
        if (options.maxPixelSize > 0) {
            // DCT scaling: the smallest 1/2^k that still leaves the longer side at least the size asked.
            unsigned longer = cinfo.image_width > cinfo.image_height ? cinfo.image_width : cinfo.image_height;
            unsigned denom = 1;
            while (denom < 8 && longer / (denom * 2) >= static_cast<unsigned>(options.maxPixelSize)) denom *= 2;
            cinfo.scale_num = 1;
            cinfo.scale_denom = denom;
        }
        jpeg_start_decompress(&cinfo);
        allocatePixels(bitmap, static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height));
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = bitmap.rgba.data() + static_cast<size_t>(cinfo.output_scanline) * bitmap.width * 4;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        if (manager.truncated) failure = MediaError::Truncated;
        if (cmyk) cmykToRGBA(bitmap, cinfo.saw_Adobe_marker);
    }
    jpeg_destroy_decompress(&cinfo);
    return failure;
}

}  // namespace

MediaResult<DecodedImage> decodeJPEG(const uint8_t* data, size_t size, const DecodeLimits& limits,
                                     const DecodeOptions& options) {
    DecodedImage image;
    image.format = ImageFormat::JPEG;
    image.orientation = readJPEGOrientation(data, size);
    image.frames.resize(1);
    MediaError failure = decodeJPEGPixels(data, size, limits, options, image.frames[0].bitmap);
    if (failure != MediaError::None) return {failure};
    return image;
}

}  // namespace detail

MediaResult<Bytes> encodeJPEG(const Bitmap& bitmap, double quality) {
    if (bitmap.empty() || bitmap.rgba.size() < static_cast<size_t>(bitmap.width) * bitmap.height * 4)
        return {MediaError::EncodeFailed, "empty bitmap"};
    // Flatten alpha onto black, row by row, as premultiplied pixels would be.
    std::vector<uint8_t> row(static_cast<size_t>(bitmap.width) * 3);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    int q = static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100.0));
    if (q < 1) q = 1;

    jpeg_compress_struct cinfo;
    ErrorManager manager;
    cinfo.err = jpeg_std_error(&manager.base);
    manager.base.error_exit = onError;
    manager.base.output_message = [](j_common_ptr) {};
    jpeg_create_compress(&cinfo);
    if (setjmp(manager.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(out);
        return {MediaError::EncodeFailed, manager.message};
    }
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = static_cast<JDIMENSION>(bitmap.width);
    cinfo.image_height = static_cast<JDIMENSION>(bitmap.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, q, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        const uint8_t* src = bitmap.pixel(0, static_cast<int>(cinfo.next_scanline));
        for (int x = 0; x < bitmap.width; ++x) {
            unsigned a = src[x * 4 + 3];
            for (int c = 0; c < 3; ++c) row[x * 3 + c] = static_cast<uint8_t>((src[x * 4 + c] * a + 127) / 255);
        }
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&cinfo, &pointer, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes bytes(out, out + outSize);
    std::free(out);
    return bytes;
}

}  // namespace Media
