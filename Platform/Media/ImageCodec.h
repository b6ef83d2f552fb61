#pragma once
// Reading and writing JPEG (libjpeg-turbo), PNG (libpng) and GIF (giflib, animated) images.
// Every decode first reads the header and refuses data over the limits before it allocates
// pixels, and reports a truncated or malformed file as an error value, never a crash.

#include "Platform/Media/MediaTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Media {

using Bytes = std::vector<uint8_t>;

// The format by its magic bytes.
ImageFormat sniffImageFormat(const uint8_t* data, size_t size);
inline ImageFormat sniffImageFormat(const Bytes& data) { return sniffImageFormat(data.data(), data.size()); }

// Format, stored size, frame count and EXIF orientation, from the header (GIF frames are counted
// by walking the blocks, without decoding pixels). Limits on bytes, size and frames apply.
MediaResult<ImageInfo> readImageInfo(const uint8_t* data, size_t size,
                                     const DecodeLimits& limits = DecodeLimits::untrusted());
inline MediaResult<ImageInfo> readImageInfo(const Bytes& data, const DecodeLimits& limits = DecodeLimits::untrusted()) {
    return readImageInfo(data.data(), data.size(), limits);
}

// The number of images the data holds: the frames of a GIF (counted without decoding), 1 for a
// readable JPEG or PNG header, 0 for anything else.
int numberOfFrames(const uint8_t* data, size_t size);
inline int numberOfFrames(const Bytes& data) { return numberOfFrames(data.data(), data.size()); }

MediaResult<DecodedImage> decodeImage(const uint8_t* data, size_t size,
                                      const DecodeLimits& limits = DecodeLimits::untrusted(),
                                      const DecodeOptions& options = {});
inline MediaResult<DecodedImage> decodeImage(const Bytes& data, const DecodeLimits& limits = DecodeLimits::untrusted(),
                                             const DecodeOptions& options = {}) {
    return decodeImage(data.data(), data.size(), limits, options);
}
// Checks the file's size against the limit before reading it.
MediaResult<DecodedImage> decodeImageFile(const std::string& path,
                                          const DecodeLimits& limits = DecodeLimits::untrusted(),
                                          const DecodeOptions& options = {});
// Reads a whole file, refusing one larger than maxBytes.
MediaResult<Bytes> readFileBytes(const std::string& path, size_t maxBytes);

// How a PNG is compressed. Smallest: zlib's default level with libpng's choice of row filter, the
// smallest files of the two for drawn pictures (text, flat colours, icons). Fast: the Paeth filter
// on every row with run-length matching, three to five times quicker; files of photos come out the
// same size, those of drawn pictures up to about a third larger.
enum class PNGCompression { Smallest, Fast };

// PNG, 8-bit RGBA (RGB when fully opaque), lossless.
MediaResult<Bytes> encodePNG(const Bitmap& bitmap, PNGCompression compression = PNGCompression::Smallest);
// JPEG at quality 0.0-1.0 (the platform's scale; 0.8 is the usual photo quality). Transparent
// pixels are flattened onto black, as premultiplied pixels are.
MediaResult<Bytes> encodeJPEG(const Bitmap& bitmap, double quality);
// An animated GIF of the frames, each shown for its duration (rounded to hundredths of a
// second); loopCount 0 loops for ever. Frames of other sizes than the first are placed at the
// top left and cut to the first frame's size. Up to 256 colours per frame are kept exactly; more
// are reduced by median cut. Pixels under half opacity become transparent.
MediaResult<Bytes> encodeGIF(const std::vector<ImageFrame>& frames, int loopCount = 0);

// Frames of a GIF with every frame given the same share of the total duration.
std::vector<ImageFrame> framesWithTotalDuration(const std::vector<Bitmap>& bitmaps, double totalDuration);

// The EXIF orientation of a JPEG (from its APP1 segment), Up when there is none.
ImageOrientation readJPEGOrientation(const uint8_t* data, size_t size);

}  // namespace Media
