#pragma once
// An image as the views use it: a bitmap (a CGImage) with the scale it is shown at and the
// orientation its pixels must be turned by, or an animation of such images with a duration.
// Decoding goes through the media layer under its caps for images from outside.
//
// UIImagePNGRepresentation and UIImageJPEGRepresentation encode the picture upright, so an image
// read back from either shows the same way without an orientation of its own.

#include "Platform/CoreGraphics/CGGeometry.h"
#include "Platform/CoreGraphics/CGImage.h"
#include "Platform/Media/MediaTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum UIImageOrientation : int {
    UIImageOrientationUp = 0,
    UIImageOrientationDown = 1,
    UIImageOrientationLeft = 2,
    UIImageOrientationRight = 3,
    UIImageOrientationUpMirrored = 4,
    UIImageOrientationDownMirrored = 5,
    UIImageOrientationLeftMirrored = 6,
    UIImageOrientationRightMirrored = 7,
};

class UIImage {
public:
    static std::shared_ptr<UIImage> imageWithCGImage(CGImageRef image, CGFloat scale = 1.0,
                                                     UIImageOrientation orientation = UIImageOrientationUp);
    static std::shared_ptr<UIImage> imageWithCGImageScaleOrientation(CGImageRef image, CGFloat scale,
                                                                     UIImageOrientation orientation) {
        return imageWithCGImage(std::move(image), scale, orientation);
    }
    // From straight RGBA pixels.
    static std::shared_ptr<UIImage> imageWithBitmap(const Media::Bitmap& bitmap, CGFloat scale = 1.0,
                                                    UIImageOrientation orientation = UIImageOrientationUp);
    // JPEG, PNG or GIF data (a GIF gives its first frame; animations are made with
    // animatedImageWithImagesDuration). None for data that is no image or is over the caps. A
    // JPEG keeps its EXIF orientation as the image's orientation.
    static std::shared_ptr<UIImage> imageWithData(const std::vector<std::uint8_t>& data, CGFloat scale = 1.0);
    static std::shared_ptr<UIImage> imageWithDataScale(const std::vector<std::uint8_t>& data, CGFloat scale) {
        return imageWithData(data, scale);
    }
    // A file named "name@2x.png" (or @3x) is read at that scale.
    static std::shared_ptr<UIImage> imageWithContentsOfFile(const std::string& path);
    // An image of the application's resources (Resources/Images): "name@2x.png", then
    // "name.png", then the name as given. Kept once read.
    static std::shared_ptr<UIImage> imageNamed(const std::string& name);
    // The frames play one after the other over the duration; the animation's size and scale are
    // those of the first frame. None without frames.
    static std::shared_ptr<UIImage> animatedImageWithImagesDuration(const std::vector<std::shared_ptr<UIImage>>& images,
                                                                    double duration);

    // In points: the pixel size over the scale, width and height swapped for quarter turns.
    CGSize size() const;
    CGFloat scale() const { return scale_; }
    UIImageOrientation imageOrientation() const { return orientation_; }
    CGImageRef CGImage() const { return image_; }
    // The frames of an animated image; empty for a still one.
    const std::vector<std::shared_ptr<UIImage>>& images() const { return images_; }
    double duration() const { return duration_; }

    // The stored pixels (not turned), and the pixels as they are meant to be seen.
    Media::Bitmap bitmap() const;
    Media::Bitmap uprightBitmap() const;
    // The pixels as they are meant to be seen, scaled to width x height pixels (of the upright
    // picture) straight from the image's own pixels: no full-size copy is made on the way.
    Media::Bitmap uprightBitmapScaledTo(int width, int height) const;

    static void clearNamedImageCacheForTesting();

private:
    CGImageRef image_;
    CGFloat scale_ = 1.0;
    UIImageOrientation orientation_ = UIImageOrientationUp;
    std::vector<std::shared_ptr<UIImage>> images_;
    double duration_ = 0;
};

// Encoded data of the picture (the first frame of an animation), upright; empty for none.
std::vector<std::uint8_t> UIImagePNGRepresentation(const std::shared_ptr<UIImage>& image);
// quality 0.0-1.0.
std::vector<std::uint8_t> UIImageJPEGRepresentation(const std::shared_ptr<UIImage>& image, CGFloat quality);
