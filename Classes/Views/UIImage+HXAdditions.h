#pragma once
// The one place where the application resizes bitmaps: scaling, cropping, turning upright, and
// one-pixel colour images. Sizes passed in are in points; results carry the main screen's scale.

#include "Platform/CoreGraphics/CGImage.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIImage.h"

#include <memory>
#include <string>

class ALAsset;

namespace UIImageHXAdditions {

std::string defaultAvatarName();        // "newDefaultAvatar"
std::string largeDefaultAvatarName();   // "newDefaultAvatarLarge"
// A photo-library orientation 0-7 is the image orientation of the same number; others are up.
UIImageOrientation imageOrientationFromAssetOrientation(int assetOrientation);

// The bitmap redrawn to the size, its orientation flag kept and not applied; the image itself
// when no context can be made.
std::shared_ptr<UIImage> orientationUnawareResizeTo(const std::shared_ptr<UIImage>& image, CGSize size);
// Scaled to fill the size and cropped centrally; none when nothing could be drawn.
std::shared_ptr<UIImage> resizeAndCropTo(const std::shared_ptr<UIImage>& image, CGSize size);
std::shared_ptr<UIImage> scaleAndRotateWithMaxResolution(const std::shared_ptr<UIImage>& image, CGFloat maxPoints);
std::shared_ptr<UIImage> scaleAndRotateToHeight(const std::shared_ptr<UIImage>& image, CGFloat height);
std::shared_ptr<UIImage> scaleAndRotateToHeightExceptForExtremeRatios(const std::shared_ptr<UIImage>& image,
                                                                      CGFloat height);
std::shared_ptr<UIImage> orientationUnawareScaleAndRotateToWidth(const std::shared_ptr<UIImage>& image, CGFloat width);
std::shared_ptr<UIImage> scaleAndRotateWithMaxWidthAndMaxHeight(const std::shared_ptr<UIImage>& image, CGFloat maxWidth,
                                                                CGFloat maxHeight);
// Upright (orientation up), within the maximum and, where the image is smaller, raised to the minimum.
std::shared_ptr<UIImage> scaleAndRotateWithMaxWidthAndMaxHeightMinWidthMinHeight(const std::shared_ptr<UIImage>& image,
                                                                                 CGFloat maxWidth, CGFloat maxHeight,
                                                                                 CGFloat minWidth, CGFloat minHeight);
// A thumbnail of a photo-library asset, made from its full data: the first image, its longer side
// at most maxPixelSize pixels, turned upright by its orientation. The data is read through the
// representation piece by piece and decoded under the limits for outside images; none when the
// asset cannot be read or decoded (a video, a damaged file, one over the limits).
CGImageRef newCGImageRefThumbnailForAssetMaxPixelSize(const std::shared_ptr<ALAsset>& asset, int maxPixelSize);
// A 1 x 1 image of the colour at scale 1.
std::shared_ptr<UIImage> imageWithColor(const UIColorPtr& color);
// "<UIImage 0x...> size = {w, h} scale = s".
std::string description(const std::shared_ptr<UIImage>& image);

}  // namespace UIImageHXAdditions
