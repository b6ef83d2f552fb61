#pragma once
// GIF data to an animated image the views can play, a GIF's frame count, and an animated image
// back to GIF data. GIFs come from outside: they are decoded under caps on bytes, pixels and
// frames, checked from the header before any frame is decoded.

#include "Platform/UIKit/UIImage.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace UIImageHXGIF {

using Bytes = std::vector<std::uint8_t>;

// The number of images in the data; 0 for data that is no image.
int numberOfFramesForGIFData(const Bytes& data);
// None for no data, data that is no image, or data over the caps. Frames longer than 250 points
// (300 on a 1.0 screen) on a side are scaled down, keeping their ratio; frames without a delay
// play for 0.1 s each.
std::shared_ptr<UIImage> animatedGIFWithData(const std::optional<Bytes>& data);
// GIF data of an animated image, JPEG data (quality 0.8) of a still one; none when encoding failed.
std::optional<Bytes> dataForImage(const std::shared_ptr<UIImage>& image);
// A GIF that shows each frame for duration / count and loops for ever; none when encoding failed.
std::optional<Bytes> dataForImagesWithDuration(const std::vector<std::shared_ptr<UIImage>>& images, double duration);

// The caps animated GIFs are decoded under.
struct GIFDecodeCaps {
    static constexpr std::size_t maxBytes = 32u * 1024 * 1024;
    static constexpr std::uint64_t maxPixelsPerFrame = 4096ull * 4096;
    static constexpr std::uint64_t maxTotalPixels = 64'000'000;
    static constexpr int maxFrames = 1000;
};

}  // namespace UIImageHXGIF
