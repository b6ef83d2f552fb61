#pragma once
// Geometry on bitmaps: orientation, quarter turns and mirrors, crops, and scaling that averages
// every source pixel it covers when shrinking (no aliasing) and interpolates when enlarging.
// Scaling works on premultiplied values, so transparent edges do not turn dark.

#include "Platform/Media/ImageCodec.h"
#include "Platform/Media/MediaTypes.h"

#include <functional>

namespace Media {

// The pixels as they are meant to be seen, for a bitmap stored with the given orientation.
Bitmap applyOrientation(const Bitmap& stored, ImageOrientation orientation);
// The same for a bitmap that is not needed any more: an upright one is handed back, not copied.
Bitmap applyOrientation(Bitmap&& stored, ImageOrientation orientation);

enum class QuarterTurns { None = 0, Clockwise = 1, Half = 2, Anticlockwise = 3 };
Bitmap rotate(const Bitmap& bitmap, QuarterTurns turns);
Bitmap flipHorizontally(const Bitmap& bitmap);
Bitmap flipVertically(const Bitmap& bitmap);

// The part of the bitmap inside the rectangle (top-left origin), clipped to the bitmap; empty
// when they do not meet.
Bitmap crop(const Bitmap& bitmap, int x, int y, int width, int height);

// A copy of exactly width x height pixels (each at least 1).
Bitmap scale(const Bitmap& bitmap, int width, int height);
// The same scaling from a picture read one row at a time (straight RGBA, `sw` pixels a row), so a
// caller holding pixels in another form never makes a full-size copy of them to scale.
using RowReader = std::function<void(int y, uint8_t* rgbaRow)>;
Bitmap scaleRows(int sw, int sh, const RowReader& readRow, int width, int height);
// The size that fits within maxWidth x maxHeight keeping the ratio, never enlarging; each side
// at least 1 pixel.
void fitSize(int width, int height, int maxWidth, int maxHeight, int& outWidth, int& outHeight);
// Scaled down so that the longer side is at most maxPixelSize (never enlarged).
Bitmap scaleToFit(const Bitmap& bitmap, int maxPixelSize);

// A thumbnail of encoded image data: decoded under the limits (a JPEG at a reduced size where it
// can be), turned upright by its EXIF orientation, and scaled so its longer side is at most
// maxPixelSize. The first frame of an animation.
MediaResult<Bitmap> thumbnailFromData(const uint8_t* data, size_t size, int maxPixelSize,
                                      const DecodeLimits& limits = DecodeLimits::untrusted());
inline MediaResult<Bitmap> thumbnailFromData(const Bytes& data, int maxPixelSize,
                                             const DecodeLimits& limits = DecodeLimits::untrusted()) {
    return thumbnailFromData(data.data(), data.size(), maxPixelSize, limits);
}

}  // namespace Media
