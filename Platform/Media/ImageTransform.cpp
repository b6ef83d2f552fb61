/*
 * Turns, crops and resizes bitmaps, and builds thumbnails out of these steps. Quarter turns and
 * mirrors all go through one pixel-mapping loop, selected by an orientation value. Resizing goes
 * through a single row-streaming scaler: the weights for both axes are worked out first, then
 * source rows are pulled in order, filtered horizontally and blended vertically. Nothing is shared
 * between calls, and every operation hands back its result rather than altering a const input.
 */
#include "Platform/Media/ImageTransform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

namespace Media {

// Works backwards: for each destination pixel it finds the stored pixel that belongs there, so the
// result has no gaps. For Right, a 3x2 source gives a 2x3 result whose (0, 0) comes from sx = 0,
// sy = 2 - 1 - 0 = 1, the bottom left corner, which is a clockwise turn.
Bitmap applyOrientation(const Bitmap& s, ImageOrientation orientation) {
    if (orientation == ImageOrientation::Up || s.empty()) return s;
    const int w = s.width, h = s.height;
    const bool swap = orientationSwapsAxes(orientation);
    Bitmap d(swap ? h : w, swap ? w : h);
    for (int y = 0; y < d.height; ++y) {
        for (int x = 0; x < d.width; ++x) {
            int sx = x, sy = y;
            switch (orientation) {
                case ImageOrientation::Up: break;
                case ImageOrientation::UpMirrored: sx = w - 1 - x; break;
                case ImageOrientation::Down: sx = w - 1 - x; sy = h - 1 - y; break;
                case ImageOrientation::DownMirrored: sy = h - 1 - y; break;
                case ImageOrientation::LeftMirrored: sx = y; sy = x; break;
                case ImageOrientation::Right: sx = y; sy = h - 1 - x; break;
                case ImageOrientation::RightMirrored: sx = w - 1 - y; sy = h - 1 - x; break;
                case ImageOrientation::Left: sx = w - 1 - y; sy = x; break;
            }
            std::memcpy(d.pixel(x, y), s.pixel(sx, sy), 4);
        }
    }
    return d;
}

// An orientation names how the pixels are stored, and applying it undoes that. Right therefore
// yields a clockwise turn and Left an anticlockwise one.
Bitmap rotate(const Bitmap& bitmap, QuarterTurns turns) {
    switch (turns) {
        case QuarterTurns::None: return bitmap;
        case QuarterTurns::Clockwise: return applyOrientation(bitmap, ImageOrientation::Right);
        case QuarterTurns::Half: return applyOrientation(bitmap, ImageOrientation::Down);
        case QuarterTurns::Anticlockwise: return applyOrientation(bitmap, ImageOrientation::Left);
    }
    return bitmap;
}

// In the shortcut case the pixels are moved out of the argument, so the caller must not rely on
// its contents afterwards. Otherwise the argument is only read and a new bitmap is made.
Bitmap applyOrientation(Bitmap&& stored, ImageOrientation orientation) {
    if (orientation == ImageOrientation::Up || stored.empty()) return std::move(stored);
    return applyOrientation(static_cast<const Bitmap&>(stored), orientation);
}

Bitmap flipHorizontally(const Bitmap& bitmap) { return applyOrientation(bitmap, ImageOrientation::UpMirrored); }
Bitmap flipVertically(const Bitmap& bitmap) { return applyOrientation(bitmap, ImageOrientation::DownMirrored); }

Bitmap crop(const Bitmap& bitmap, int x, int y, int width, int height) {
    int x0 = std::max(0, x), y0 = std::max(0, y);
    // The far edges are measured from the requested x and y, not the clipped ones, so a part
    // hanging off the top or left is lost rather than shifted: x = -10 with width 30 keeps columns
    // 0 to 19. A negative size counts as zero and gives an empty result.
    int x1 = std::min(bitmap.width, x + std::max(0, width)), y1 = std::min(bitmap.height, y + std::max(0, height));
    if (x1 <= x0 || y1 <= y0) return {};
    Bitmap out(x1 - x0, y1 - y0);
    for (int row = y0; row < y1; ++row)
        std::memcpy(out.pixel(0, row - y0), bitmap.pixel(x0, row), static_cast<size_t>(out.width) * 4);
    return out;
}

namespace {

struct Tap {
    int index;
    float weight;
};
struct Taps {
    // Holds one entry more than there are output pixels, so the taps of pixel i are always
    // start[i] up to, but not including, start[i + 1].
    std::vector<int> start;       // first tap of each output pixel
    std::vector<Tap> taps;
};

// Weights along one axis: area coverage when shrinking, linear interpolation when enlarging.
Taps weightsFor(int src, int dst) {
    Taps t;
    t.start.reserve(dst + 1);
    const double ratio = static_cast<double>(src) / dst;
    for (int i = 0; i < dst; ++i) {
        t.start.push_back(static_cast<int>(t.taps.size()));
        if (ratio > 1.0) {
            // Output pixel i covers the source span a to b. Shrinking 5 to 2 gives a ratio of 2.5:
            // pixel 0 takes sources 0, 1 and 2 with weights 0.4, 0.4 and 0.2, and pixel 1 takes
            // the other half of source 2.
            double a = i * ratio, b = (i + 1) * ratio;
            int j0 = static_cast<int>(std::floor(a)), j1 = std::min(src, static_cast<int>(std::ceil(b)));
            for (int j = j0; j < j1; ++j) {
                double cover = std::min<double>(b, j + 1) - std::max<double>(a, j);
                // Slivers left by floating-point rounding are dropped; their weight would be
                // negligible but could pull in an extra source row.
                if (cover > 1e-9) t.taps.push_back({j, static_cast<float>(cover / ratio)});
            }
        } else {
            // Lines up pixel centres rather than corners. Enlarging 2 to 4, pixel 1 lands at 0.25
            // and mixes sources 0 and 1 as 0.75 and 0.25; pixel 0 lands at -0.25, where both
            // neighbours clamp to source 0 and one full-weight tap is enough.
            double c = (i + 0.5) * ratio - 0.5;
            int j0 = static_cast<int>(std::floor(c));
            double f = c - j0;
            int a = std::clamp(j0, 0, src - 1), b = std::clamp(j0 + 1, 0, src - 1);
            if (a == b || f < 1e-9) {
                t.taps.push_back({a, 1.0f});
            } else {
                t.taps.push_back({a, static_cast<float>(1.0 - f)});
                t.taps.push_back({b, static_cast<float>(f)});
            }
        }
    }
    // Closing entry, which gives the last output pixel its end.
    t.start.push_back(static_cast<int>(t.taps.size()));
    return t;
}

}  // namespace

// Calls readRow with strictly increasing row numbers, at most once per row, so a reader may work
// sequentially. An empty source returns before any read.
Bitmap scaleRows(int sw, int sh, const RowReader& readRow, int width, int height) {
    width = std::max(1, width);
    height = std::max(1, height);
    if (sw <= 0 || sh <= 0) return {};
    // Horizontal pass on each premultiplied source row as the vertical pass first needs it; only
    // the rows the current output row draws on are kept, so the working memory is a few rows
    // wide, never the whole picture.
    Taps hx = weightsFor(sw, width), vy = weightsFor(sh, height);
    std::vector<uint8_t> source(static_cast<size_t>(sw) * 4);
    std::vector<float> row(static_cast<size_t>(sw) * 4);
    std::deque<std::vector<float>> kept;  // filtered rows from keptFirst on
    int keptFirst = 0;
    // Reads and filters ahead until row y is held. y must not be below keptFirst, since dropped
    // rows cannot be fetched again.
    auto filteredRow = [&](int y) -> const std::vector<float>& {
        while (keptFirst + static_cast<int>(kept.size()) <= y) {
            const int next = keptFirst + static_cast<int>(kept.size());
            readRow(next, source.data());
            for (int x = 0; x < sw; ++x) {
                const uint8_t* p = &source[static_cast<size_t>(x) * 4];
                float a = p[3];
                float k = a * (1.0f / 255.0f);
                row[x * 4] = p[0] * k;
                row[x * 4 + 1] = p[1] * k;
                row[x * 4 + 2] = p[2] * k;
                row[x * 4 + 3] = a;
            }
            std::vector<float> out(static_cast<size_t>(width) * 4);
            for (int x = 0; x < width; ++x) {
                float acc0 = 0, acc1 = 0, acc2 = 0, acc3 = 0;
                for (int k = hx.start[x]; k < hx.start[x + 1]; ++k) {
                    const float* q = &row[static_cast<size_t>(hx.taps[k].index) * 4];
                    float w = hx.taps[k].weight;
                    acc0 += q[0] * w; acc1 += q[1] * w; acc2 += q[2] * w; acc3 += q[3] * w;
                }
                out[x * 4] = acc0; out[x * 4 + 1] = acc1; out[x * 4 + 2] = acc2; out[x * 4 + 3] = acc3;
            }
            kept.push_back(std::move(out));
        }
        return kept[static_cast<size_t>(y - keptFirst)];
    };
    Bitmap result(width, height);
    std::vector<float> acc(static_cast<size_t>(width) * 4);
    for (int y = 0; y < height; ++y) {
        // Rows below this output row's first tap are never needed again (the taps only move down).
        const int first = vy.taps[static_cast<size_t>(vy.start[y])].index;
        // Neighbouring output rows can share a source row. In the 5 to 2 case, output row 1 starts
        // at source row 2, so rows 0 and 1 go while row 2 stays.
        while (!kept.empty() && keptFirst < first) {
            kept.pop_front();
            ++keptFirst;
        }
        // With nothing held, the window may jump straight to the first row needed, and the rows
        // between are not read.
        if (kept.empty() && keptFirst < first) keptFirst = first;
        std::fill(acc.begin(), acc.end(), 0.0f);
        for (int k = vy.start[y]; k < vy.start[y + 1]; ++k) {
            const std::vector<float>& filtered = filteredRow(vy.taps[k].index);
            float w = vy.taps[k].weight;
            for (int i = 0; i < width * 4; ++i) acc[i] += filtered[i] * w;
        }
        uint8_t* out = result.pixel(0, y);
        for (int x = 0; x < width; ++x) {
            float a = acc[x * 4 + 3];
            uint8_t alpha = static_cast<uint8_t>(std::clamp(std::lround(a), 0L, 255L));
            out[x * 4 + 3] = alpha;
            for (int c = 0; c < 3; ++c) {
                // Dividing by the unrounded alpha undoes the premultiplication. Opaque red
                // averaged equally with a clear pixel gives 127.5 for both red and alpha, which
                // comes back as full red at alpha 128. Zero alpha is written as black to avoid
                // dividing by zero.
                float v = a > 0.0f ? acc[x * 4 + c] * 255.0f / a : 0.0f;
                out[x * 4 + c] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
            }
        }
    }
    return result;
}

Bitmap scale(const Bitmap& bitmap, int width, int height) {
    width = std::max(1, width);
    height = std::max(1, height);
    if (bitmap.empty()) return {};
    if (width == bitmap.width && height == bitmap.height) return bitmap;
    return scaleRows(
        bitmap.width, bitmap.height,
        [&](int y, uint8_t* rgba) { std::memcpy(rgba, bitmap.pixel(0, y), static_cast<size_t>(bitmap.width) * 4); },
        width, height);
}

// The 1.0 in the minimum is what prevents enlarging. 4000x3000 into 1000x1000 gives k = 0.25 and
// 1000x750. Sizes of zero or less are passed through unchanged.
void fitSize(int width, int height, int maxWidth, int maxHeight, int& outWidth, int& outHeight) {
    outWidth = width;
    outHeight = height;
    if (width <= 0 || height <= 0) return;
    double k = std::min({1.0, static_cast<double>(maxWidth) / width, static_cast<double>(maxHeight) / height});
    if (k >= 1.0) return;
    outWidth = std::max(1, static_cast<int>(std::lround(width * k)));
    outHeight = std::max(1, static_cast<int>(std::lround(height * k)));
}

// An empty bitmap stays empty, because fitSize passes its size through and scale returns early.
Bitmap scaleToFit(const Bitmap& bitmap, int maxPixelSize) {
    int w, h;
    fitSize(bitmap.width, bitmap.height, maxPixelSize, maxPixelSize, w, h);
    return scale(bitmap, w, h);
}

MediaResult<Bitmap> thumbnailFromData(const uint8_t* data, size_t size, int maxPixelSize, const DecodeLimits& limits) {
    DecodeOptions options;
    options.applyOrientation = true;
    options.firstFrameOnly = true;
    // Lets a decoder shrink while decoding. The JPEG one halves only while the longer side stays
    // at least this size, so 4000 pixels with 600 asked decodes at about 1000, and scaleToFit does
    // the rest.
    options.maxPixelSize = maxPixelSize;
    auto image = decodeImage(data, size, limits, options);
    if (!image) return {image.error(), image.detail()};
    return scaleToFit(image->frames[0].bitmap, maxPixelSize);
}

}  // namespace Media
