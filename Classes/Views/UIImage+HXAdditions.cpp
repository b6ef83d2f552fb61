/*
 * Resizes, crops and straightens bitmaps, reads asset thumbnails and makes one-colour images. The
 * resizing functions come down to three drawing routines: orientationUnawareResizeTo redraws
 * stored pixels and hands on the orientation flag, resizeAndCropTo draws through the current UIKit
 * image context, and the min/max function scales the stored pixels first and turns them in a
 * second context. The other scaling functions only work out a target size and pass it on. The
 * functions keep no state of their own, but the UIKit context stack they use must be left
 * balanced.
 */
#include "Classes/Views/UIImage+HXAdditions.h"

#include "Platform/CoreGraphics/CGContext.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Media/ImageTransform.h"
#include "Platform/System/ALAssetsLibrary.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIImageDrawing.h"
#include "Platform/UIKit/UIScreen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace UIImageHXAdditions {

namespace {
double screenScale() {
    double s = UIScreen::mainScreen()->scale();
    return s > 0 ? s : 1.0;
}

// These four orientations lie on their side, so the stored width is the shown height and the
// reverse.
bool isQuarterTurn(UIImageOrientation o) {
    return o == UIImageOrientationLeft || o == UIImageOrientationRight || o == UIImageOrientationLeftMirrored ||
           o == UIImageOrientationRightMirrored;
}

// Draws an image (pixels as stored, first row at the top) over r of a y-down context.
void drawStored(CGContext& ctx, CGRect r, const CGImage& image) {
    // Image drawing puts the first row at the high end of y, so the axis is flipped around the
    // rect's bottom edge: with y 10 and height 20 the origin moves to 30, and the drawn range 0 to
    // 20 lands on 30 up to 10.
    ctx.saveGState();
    ctx.translateCTM(0, r.origin.y + r.size.height);
    ctx.scaleCTM(1, -1);
    ctx.drawImage(CGRectMake(r.origin.x, 0, r.size.width, r.size.height), image);
    ctx.restoreGState();
}
}  // namespace

std::string defaultAvatarName() { return "newDefaultAvatar"; }
std::string largeDefaultAvatarName() { return "newDefaultAvatarLarge"; }

namespace {
// Every byte of the representation, read at increasing positions as an image source would.
std::optional<Media::Bytes> readRepresentation(const ALAssetRepresentation& representation) {
    int64_t size = representation.size();
    // The limit is checked before the buffer is allocated, so an asset's claimed size cannot force
    // a huge allocation.
    if (size < 0 || static_cast<uint64_t>(size) > Media::DecodeLimits::untrusted().maxBytes) {
        HXLog("thumbnailForAsset:maxPixelSize: got an error reading an asset: %@", "larger than an image may be");
        return std::nullopt;
    }
    Media::Bytes data(static_cast<size_t>(size));
    constexpr size_t kChunk = 256 * 1024;
    size_t position = 0;
    while (position < data.size()) {
        std::string error;
        // The request never reaches past the buffer: 600 KB is read as 256, 256 and 88 KB, and a
        // short read just moves the next start.
        size_t n = representation.getBytes(data.data() + position, static_cast<int64_t>(position),
                                           std::min(kChunk, data.size() - position), &error);
        if (!error.empty()) {
            HXLog("thumbnailForAsset:maxPixelSize: got an error reading an asset: %@", error);
            return std::nullopt;
        }
        if (n == 0) break;   // the file ended early; the decoder judges what is there
        position += n;
    }
    // Cuts off the zero-filled tail that an early end leaves, so the decoder sees only bytes that
    // were read.
    data.resize(position);
    return data;
}
}  // namespace

CGImageRef newCGImageRefThumbnailForAssetMaxPixelSize(const std::shared_ptr<ALAsset>& asset, int maxPixelSize) {
    if (!asset) return nullptr;
    auto data = readRepresentation(asset->defaultRepresentation());
    if (!data) return nullptr;
    auto thumbnail = Media::thumbnailFromData(*data, maxPixelSize);
    if (!thumbnail || thumbnail->empty()) return nullptr;
    return CGImage::createWithRGBA(thumbnail->width, thumbnail->height, thumbnail->rgba.data(),
                                   static_cast<size_t>(thumbnail->width) * 4, thumbnail->hasTransparency());
}

UIImageOrientation imageOrientationFromAssetOrientation(int o) {
    return o >= 0 && o <= 7 ? UIImageOrientation(o) : UIImageOrientationUp;
}

std::shared_ptr<UIImage> orientationUnawareResizeTo(const std::shared_ptr<UIImage>& image, CGSize size) {
    if (!image || !image->CGImage()) return image;
    double s = screenScale();
    // Points become pixels here: for an upright image, 50 x 30 points at scale 2 make a 100 x 60
    // bitmap, which reports 50 x 30 again through the scale given below.
    int pw = int(std::lround(size.width * s)), ph = int(std::lround(size.height * s));
    if (pw <= 0 || ph <= 0) return image;
    auto ctx = CGContext::createImageContext({double(pw), double(ph)}, false, 1);
    if (!ctx) return image;
    ctx->setInterpolationQuality(CGInterpolationQuality::High);
    drawStored(*ctx, CGRectMake(0, 0, pw, ph), *image->CGImage());
    auto bitmap = ctx->makeImage();
    if (!bitmap) return image;
    return UIImage::imageWithCGImage(bitmap, s, image->imageOrientation());
}

std::shared_ptr<UIImage> resizeAndCropTo(const std::shared_ptr<UIImage>& image, CGSize size) {
    if (!image) return nullptr;
    CGSize own = image->size();
    if (own.width == size.width && own.height == size.height) return image;
    if (!(own.width > 0 && own.height > 0)) {
        HXLog("could not scale image");
        return nullptr;
    }
    double rw = size.width / own.width, rh = size.height / own.height;
    // The larger ratio fills both sides and the other side overflows evenly: 200 x 100 into 50 x
    // 50 gives ratios 0.25 and 0.5, so it is drawn 100 x 50 at x -25.
    double k = std::max(rw, rh);
    CGRect r = CGRectMake(0, 0, own.width * k, own.height * k);
    if (rw < rh) r.origin.x = (size.width - own.width * k) * 0.5;
    else if (rh < rw) r.origin.y = (size.height - own.height * k) * 0.5;
    UIGraphicsBeginImageContextWithOptions(size, false, screenScale());
    UIImageDrawing::drawInRect(image, r);
    auto result = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    if (!result) HXLog("could not scale image");
    return result;
}

std::shared_ptr<UIImage> scaleAndRotateToHeight(const std::shared_ptr<UIImage>& image, CGFloat h) {
    if (!image) return nullptr;
    CGSize s = image->size();
    if (!(s.height > 0)) return image;
    return orientationUnawareResizeTo(image, {std::floor(h * s.width / s.height), h});
}

std::shared_ptr<UIImage> orientationUnawareScaleAndRotateToWidth(const std::shared_ptr<UIImage>& image, CGFloat w) {
    if (!image) return nullptr;
    CGSize s = image->size();
    if (!(s.width > 0)) return image;
    return orientationUnawareResizeTo(image, {w, std::floor(w * s.height / s.width)});
}

std::shared_ptr<UIImage> scaleAndRotateToHeightExceptForExtremeRatios(const std::shared_ptr<UIImage>& image, CGFloat h) {
    if (!image) return nullptr;
    CGSize s = image->size();
    // A height of zero gives ratio 0 and so takes the cropping branch; a 300 x 100 image has ratio
    // 3 and becomes an h x h square instead of a wide strip.
    double r = s.height > 0 ? s.width / s.height : 0;
    if (r > 0.4 && r < 2.0) return scaleAndRotateToHeight(image, h);
    return resizeAndCropTo(image, {h, h});
}

std::shared_ptr<UIImage> scaleAndRotateWithMaxResolution(const std::shared_ptr<UIImage>& image, CGFloat n) {
    return scaleAndRotateWithMaxWidthAndMaxHeight(image, n, n);
}

std::shared_ptr<UIImage> scaleAndRotateWithMaxWidthAndMaxHeight(const std::shared_ptr<UIImage>& image, CGFloat W,
                                                                CGFloat H) {
    if (!image) return nullptr;
    CGSize s = image->size();
    // The minimum is the image's own size in points, capped by the maximum, so a small image keeps
    // its size in points: 100 x 100 pixels at scale 1 on a scale 2 screen are raised to 200 x 200
    // pixels when the maximum allows it.
    return scaleAndRotateWithMaxWidthAndMaxHeightMinWidthMinHeight(image, W, H, std::min(W, s.width),
                                                                   std::min(H, s.height));
}

std::shared_ptr<UIImage> scaleAndRotateWithMaxWidthAndMaxHeightMinWidthMinHeight(const std::shared_ptr<UIImage>& image,
                                                                                 CGFloat W, CGFloat H, CGFloat w0,
                                                                                 CGFloat h0) {
    if (!image || !image->CGImage()) return image;
    double s = screenScale();
    W *= s;
    H *= s;
    w0 *= s;
    h0 *= s;
    double m = image->CGImage()->width(), o = image->CGImage()->height();
    if (!(m > 0 && o > 0)) return image;
    double r = m / o;
    double tw = m, th = o;
    if (m > W || o > H) {
        if (r > 1 && m > W) {
            tw = W;
            th = W / r;
        } else if (r <= 1 && o > H) {
            tw = H * r;
            th = H;
        }
    }
    // Compares the stored size, not the reduced one. Without a minimum width a portrait image is
    // raised by its height: 40 x 80 with a minimum height of 100 becomes 50 x 100.
    if (m < w0 || o < h0) {
        if (r < 1 && w0 <= 0 && h0 != 0 && o < h0) {
            tw = h0 * r;
            th = h0;
        } else if (m < w0) {
            tw = w0;
            th = w0 / r;
        }
    }
    auto orientation = image->imageOrientation();
    // A quarter turn exchanges the canvas sides: stored pixels of 100 x 50 need a canvas of 50 x
    // 100.
    bool quarter = isQuarterTurn(orientation);
    // The stored pixels drawn to the target size, then turned upright.
    int cw = int(std::lround(quarter ? th : tw)), ch = int(std::lround(quarter ? tw : th));
    if (cw <= 0 || ch <= 0) return image;
    auto scaledStored = CGContext::createImageContext({std::round(tw), std::round(th)}, false, 1);
    scaledStored->setInterpolationQuality(CGInterpolationQuality::High);
    drawStored(*scaledStored, CGRectMake(0, 0, std::round(tw), std::round(th)), *image->CGImage());
    auto stored = UIImage::imageWithCGImage(scaledStored->makeImage(), 1, orientation);
    auto ctx = CGContext::createImageContext({double(cw), double(ch)}, false, 1);
    // drawInRect draws into the current UIKit context, so this one is pushed for the call and
    // popped straight after.
    UIGraphicsPushContext(ctx);
    UIImageDrawing::drawInRect(stored, CGRectMake(0, 0, cw, ch));
    UIGraphicsPopContext();
    HXLog("end scaleAndRotateImage");
    // The turn is now in the pixels; passing the old orientation on would turn the image a second
    // time.
    return UIImage::imageWithCGImage(ctx->makeImage(), s, UIImageOrientationUp);
}

std::shared_ptr<UIImage> imageWithColor(const UIColorPtr& color) {
    UIGraphicsBeginImageContextWithOptions({1, 1}, false, 1.0);
    if (auto ctx = UIGraphicsGetCurrentContext()) {
        ctx->setFillColor(color ? color->CGColor() : CGColor::clearColor());
        ctx->fillRect(CGRectMake(0, 0, 1, 1));
    }
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

std::string description(const std::shared_ptr<UIImage>& image) {
    if (!image) return "(null)";
    char head[64];
    std::snprintf(head, sizeof head, "<UIImage: %p>", static_cast<const void*>(image.get()));
    char tail[64];
    std::snprintf(tail, sizeof tail, " scale = %f", image->scale());
    return std::string(head) + " size = " + NSStringFromCGSize(image->size()) + tail;
}

}  // namespace UIImageHXAdditions
