#include "Platform/UIKit/UIImage.h"

#include "Platform/Media/ImageCodec.h"
#include "Platform/Media/ImageTransform.h"

#include <map>
#include <mutex>
#include <regex>

namespace {

std::mutex gNamedMutex;
std::map<std::string, std::shared_ptr<UIImage>> gNamed;

Media::ImageOrientation toMedia(UIImageOrientation o) { return static_cast<Media::ImageOrientation>(static_cast<int>(o)); }

}  // namespace

std::shared_ptr<UIImage> UIImage::imageWithCGImage(CGImageRef image, CGFloat scale, UIImageOrientation orientation) {
    if (!image) return nullptr;
    auto result = std::make_shared<UIImage>();
    result->image_ = std::move(image);
    result->scale_ = scale > 0 ? scale : 1.0;
    result->orientation_ = static_cast<int>(orientation) >= 0 && static_cast<int>(orientation) <= 7 ? orientation
                                                                                                     : UIImageOrientationUp;
    return result;
}

std::shared_ptr<UIImage> UIImage::imageWithBitmap(const Media::Bitmap& bitmap, CGFloat scale, UIImageOrientation orientation) {
    if (bitmap.empty()) return nullptr;
    auto cg = CGImage::createWithRGBA(bitmap.width, bitmap.height, bitmap.rgba.data(),
                                      static_cast<std::size_t>(bitmap.width) * 4, bitmap.hasTransparency());
    return imageWithCGImage(cg, scale, orientation);
}

std::shared_ptr<UIImage> UIImage::imageWithData(const std::vector<std::uint8_t>& data, CGFloat scale) {
    Media::DecodeOptions options;
    options.firstFrameOnly = true;
    auto decoded = Media::decodeImage(data, Media::DecodeLimits::untrusted(), options);
    if (!decoded || decoded->frames.empty()) return nullptr;
    // The decoded pixels become the image's own: a large photo is held once, not twice.
    Media::Bitmap& bitmap = decoded->frames[0].bitmap;
    if (bitmap.empty()) return nullptr;
    const bool alpha = bitmap.hasTransparency();
    auto cg = CGImage::createTakingRGBA(bitmap.width, bitmap.height, std::move(bitmap.rgba), alpha);
    return imageWithCGImage(cg, scale, static_cast<UIImageOrientation>(static_cast<int>(decoded->orientation)));
}

std::shared_ptr<UIImage> UIImage::imageWithContentsOfFile(const std::string& path) {
    auto bytes = Media::readFileBytes(path, Media::DecodeLimits::untrusted().maxBytes);
    if (!bytes) return nullptr;
    static const std::regex scaled(R"(@([23])x\.[A-Za-z]+$)");
    std::smatch match;
    CGFloat scale = std::regex_search(path, match, scaled) ? std::stod(match[1].str()) : 1.0;
    return imageWithData(*bytes, scale);
}

std::shared_ptr<UIImage> UIImage::imageNamed(const std::string& name) {
    if (name.empty() || name.find("..") != std::string::npos || name[0] == '/') return nullptr;
    std::lock_guard<std::mutex> lock(gNamedMutex);
    auto cached = gNamed.find(name);
    if (cached != gNamed.end()) return cached->second;
    const std::string folder = std::string(HUXLO_RESOURCES_DIR) + "/Images/";
    bool hasExtension = name.find('.') != std::string::npos;
    std::vector<std::string> candidates;
    if (!hasExtension) candidates = {name + "@2x.png", name + ".png"};
    // "picture.png" is drawn from "picture@2x.png" where there is one, as the screen is at 2x.
    const std::string png = ".png";
    if (hasExtension && name.size() > png.size() && name.compare(name.size() - png.size(), png.size(), png) == 0 &&
        name.find('@') == std::string::npos) {
        candidates.push_back(name.substr(0, name.size() - png.size()) + "@2x.png");
    }
    candidates.push_back(name);
    for (const auto& candidate : candidates) {
        if (auto image = imageWithContentsOfFile(folder + candidate)) {
            gNamed[name] = image;
            return image;
        }
    }
    return nullptr;
}

void UIImage::clearNamedImageCacheForTesting() {
    std::lock_guard<std::mutex> lock(gNamedMutex);
    gNamed.clear();
}

std::shared_ptr<UIImage> UIImage::animatedImageWithImagesDuration(const std::vector<std::shared_ptr<UIImage>>& images,
                                                                  double duration) {
    std::vector<std::shared_ptr<UIImage>> frames;
    for (const auto& image : images)
        if (image) frames.push_back(image);
    if (frames.empty()) return nullptr;
    auto result = std::make_shared<UIImage>(*frames.front());
    result->images_ = frames;
    result->duration_ = duration;
    return result;
}

CGSize UIImage::size() const {
    if (!image_) return {0, 0};
    CGFloat w = image_->width() / scale_, h = image_->height() / scale_;
    if (Media::orientationSwapsAxes(toMedia(orientation_))) return {h, w};
    return {w, h};
}

Media::Bitmap UIImage::bitmap() const {
    Media::Bitmap b;
    if (!image_) return b;
    b.width = image_->width();
    b.height = image_->height();
    b.rgba = image_->rgbaData();
    return b;
}

Media::Bitmap UIImage::uprightBitmap() const { return Media::applyOrientation(bitmap(), toMedia(orientation_)); }

Media::Bitmap UIImage::uprightBitmapScaledTo(int width, int height) const {
    if (!image_ || width <= 0 || height <= 0) return {};
    const auto orientation = toMedia(orientation_);
    // Scaled as stored, then turned: turning the small picture is cheap.
    const bool swap = Media::orientationSwapsAxes(orientation);
    const int storedWidth = swap ? height : width, storedHeight = swap ? width : height;
    const ::CGImage& source = *image_;
    Media::Bitmap scaled;
    if (storedWidth == source.width() && storedHeight == source.height()) {
        scaled = bitmap();
    } else {
        scaled = Media::scaleRows(
            source.width(), source.height(), [&](int y, std::uint8_t* row) { source.rgbaRow(y, row); }, storedWidth,
            storedHeight);
    }
    return Media::applyOrientation(std::move(scaled), orientation);
}

std::vector<std::uint8_t> UIImagePNGRepresentation(const std::shared_ptr<UIImage>& image) {
    if (!image || !image->CGImage()) return {};
    auto png = Media::encodePNG(image->uprightBitmap());
    return png ? png.takeValue() : std::vector<std::uint8_t>{};
}

std::vector<std::uint8_t> UIImageJPEGRepresentation(const std::shared_ptr<UIImage>& image, CGFloat quality) {
    if (!image || !image->CGImage()) return {};
    auto jpeg = Media::encodeJPEG(image->uprightBitmap(), quality);
    return jpeg ? jpeg.takeValue() : std::vector<std::uint8_t>{};
}
