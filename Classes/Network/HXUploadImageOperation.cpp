/*
 * Makes a photo into uploadable bytes and sends them, followed by a meme's source if there is one.
 * performOperation calls prepareDataToUpload only while there are no bytes yet, and skips an
 * upload whose address is already known, so a repeated run picks up at the missing step. Results
 * are written through setLocked because other threads read them through the copying getters. The
 * cancel flag is looked at between the steps, and preparation raises it itself when no picture
 * came out.
 */
#include "Classes/Network/HXUploadImageOperation.h"

#include "Classes/Foundation/NSData+HXAdditions.h"
#include "Classes/Model/HXMessage.h"
#include "Classes/Network/HXMediaUploader.h"
#include "Classes/Network/HXSendMessageOperation.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Media/ImageCodec.h"
#include "Platform/Media/ImageFilters.h"
#include "Platform/Media/ImageTransform.h"
#include "Platform/System/ALAssetsLibrary.h"
#include "Platform/UIKit/UIImage.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kUploadJPEGQuality = 0.8;
constexpr int kMaximumUploadHeight = 10000;

std::string toString(const Media::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Redrawn upright at exactly `width` points wide (never wider than the picture), the height
// following the aspect ratio up to the height limit.
// The pixel size an upright picture of width x height pixels is sent at: no wider than the
// upload width in points; the same size when it is not wider.
std::pair<int, int> uploadPixelSize(int width, int height, double scale, int maxWidthPoints) {
    // For 3000 x 2000 pixels at scale 2 the picture is 1500 points wide; the 720 points allowed
    // become 1440 pixels, and the height 2000 * 1440 / 3000 = 960.
    const double widthPoints = width / scale;
    const double targetPoints = std::min<double>(maxWidthPoints, widthPoints);
    const int targetWidth = std::max(1, static_cast<int>(std::lround(targetPoints * scale)));
    // Comes before the height limit, so a picture that is narrow enough keeps its height, whatever
    // it is.
    if (targetWidth == width) return {width, height};
    int targetHeight = static_cast<int>(std::lround(static_cast<double>(height) * targetWidth / width));
    // The lower bound keeps flat pictures from vanishing: 2000 x 1 at scale 1 rounds to height 0
    // and becomes 1. At the upper bound the aspect ratio is given up: 1000 x 20000 would come out
    // 14400 high and is squeezed to 10000.
    return {targetWidth, std::clamp(targetHeight, 1, kMaximumUploadHeight)};
}

Media::Bitmap scaledUpright(const Media::Bitmap& upright, double scale, int maxWidthPoints) {
    if (upright.empty()) return upright;
    auto [width, height] = uploadPixelSize(upright.width, upright.height, scale, maxWidthPoints);
    if (width == upright.width && height == upright.height) return upright;
    return Media::scale(upright, width, height);
}

// A picture the caller holds is scaled straight from its own pixels, so that a large photo is
// never copied at full size on its way to the upload.
Media::Bitmap scaledUpright(const UIImage& image, int maxWidthPoints) {
    auto cg = image.CGImage();
    // An empty bitmap is reported later, when prepareDataToUpload finds no picture to encode.
    if (!cg) return {};
    // In these four orientations the stored pixels lie on their side, so width and height trade
    // places before the size is worked out: stored 4000 x 3000 counts as 3000 x 4000 and at scale
    // 1 becomes 720 x 960.
    const bool swap = image.imageOrientation() == UIImageOrientationLeft || image.imageOrientation() == UIImageOrientationRight ||
                      image.imageOrientation() == UIImageOrientationLeftMirrored ||
                      image.imageOrientation() == UIImageOrientationRightMirrored;
    const int width = swap ? cg->height() : cg->width(), height = swap ? cg->width() : cg->height();
    auto [targetWidth, targetHeight] = uploadPixelSize(width, height, image.scale(), maxWidthPoints);
    return image.uprightBitmapScaledTo(targetWidth, targetHeight);
}

}  // namespace

std::optional<std::string> HXUploadImageOperation::imageURL() const {
    std::lock_guard<std::mutex> guard(fieldsMutex_);
    return imageURL_;
}
std::optional<std::string> HXUploadImageOperation::imageData() const {
    std::lock_guard<std::mutex> guard(fieldsMutex_);
    return imageData_;
}
std::optional<std::string> HXUploadImageOperation::memeSourceImageData() const {
    std::lock_guard<std::mutex> guard(fieldsMutex_);
    return memeSourceImageData_;
}
// memeSourceImageURL is a public field that can be filled before the run, which makes the upload
// of the source unnecessary; while the operation runs, other threads should read it through this
// copy.
std::optional<std::string> HXUploadImageOperation::memeSourceImageURLValue() const {
    std::lock_guard<std::mutex> guard(fieldsMutex_);
    return memeSourceImageURL;
}
std::optional<Net::NetError> HXUploadImageOperation::imageError() const {
    std::lock_guard<std::mutex> guard(fieldsMutex_);
    return imageError_;
}
std::optional<Net::NetError> HXUploadImageOperation::memeSourceError() const {
    std::lock_guard<std::mutex> guard(fieldsMutex_);
    return memeSourceError_;
}

// Gives the length of the longer side that keeps the width within 720. Portrait 1000 x 2000 gives
// 2 * 720 = 1440, landscape 2000 x 1000 gives 720, and portrait 500 x 1000 stays at 1000 because
// the proportional 1440 would enlarge it. A width or height of zero or less gives 720.
int HXUploadImageOperation::thumbnailSizeForPixelSize(int width, int height) {
    if (width <= 0 || height <= 0) return kMaximumUploadWidth;
    if (height > width) {
        const int proportional = static_cast<int>(std::floor(static_cast<double>(height) / width * kMaximumUploadWidth));
        return std::min(height, proportional);
    }
    return std::min(width, kMaximumUploadWidth);
}

void HXUploadImageOperation::prepareDataToUpload() {
    std::optional<Media::Bitmap> finalImage;

    if (auto asset = std::get_if<std::shared_ptr<ALAsset>>(&imageObject); asset && *asset) {
        const ALAssetRepresentation& representation = (*asset)->defaultRepresentation();
        if ((*asset)->isGIF()) {
            setLocked(imageData_, std::optional<std::string>(toString((*asset)->assetData())));
            imageIsGIF = true;
        } else {
            const nlohmann::json metadata = representation.metadata();
            std::string xmp;
            if (metadata.is_object() && metadata.contains("AdjustmentXMP") && metadata["AdjustmentXMP"].is_string()) {
                xmp = metadata["AdjustmentXMP"].get<std::string>();
            }
            const int thumbnailSize = thumbnailSizeForPixelSize(representation.pixelWidth(), representation.pixelHeight());
            std::vector<Media::ImageFilter> filters;
            if (!xmp.empty()) {
                std::string parseError;
                filters = Media::filterArrayFromSerializedXMP(xmp, &parseError);
                // Edits that can't be read are dropped as a whole, and the photo goes out
                // unedited.
                if (!parseError.empty()) {
                    HXLog("Error during CIFilter creation: %s", parseError.c_str());
                    filters.clear();
                }
            }
            // One filter that changes geometry sends the whole list to the full-size picture;
            // otherwise the smaller thumbnail is enough and the full frame is not asked for.
            const bool needsFullFrame = std::any_of(filters.begin(), filters.end(),
                                                    [](const Media::ImageFilter& f) { return f.changesGeometry(); });
            if (needsFullFrame) {
                auto full = representation.fullResolutionImage();
                if (full) {
                    Media::Bitmap edited = Media::applyFilters(*full, filters);
                    // The edits run on the pixels as stored, and only then is the picture turned
                    // upright and scaled. In the other order a geometry change would act on a
                    // picture that is already turned.
                    Media::Bitmap upright = Media::applyOrientation(edited, representation.orientation());
                    finalImage = scaledUpright(upright, representation.scale(), kMaximumUploadWidth);
                }
            } else {
                auto thumbnail = (*asset)->thumbnail(thumbnailSize);
                if (thumbnail) {
                    finalImage = filters.empty() ? thumbnail.takeValue() : Media::applyFilters(*thumbnail, filters);
                }
            }
        }
    } else if (auto image = std::get_if<std::shared_ptr<UIImage>>(&imageObject); image && *image) {
        finalImage = scaledUpright(**image, kMaximumUploadWidth);
    } else if (auto data = std::get_if<HXImageData>(&imageObject)) {
        const Media::Bytes bytes(data->bytes.begin(), data->bytes.end());
        auto decoded = Media::decodeImage(bytes);
        if (decoded && !decoded->frames.empty()) {
            finalImage = Media::applyOrientation(std::move(decoded->frames.front().bitmap), decoded->orientation);
        }
        // Encoded data goes up as it was handed over: with imageData_ filled, the JPEG step below
        // is passed over unless the data is empty.
        setLocked(imageData_, std::optional<std::string>(data->bytes));
        imageIsGIF = NSDataHXAdditions::contentTypeForImageData(data->bytes) == std::optional<std::string>("image/gif");
    }

    if (auto source = std::get_if<std::shared_ptr<UIImage>>(&memeSourceImageObject); source && *source) {
        auto jpeg = UIImageJPEGRepresentation(*source, kUploadJPEGQuality);
        if (!jpeg.empty()) setLocked(memeSourceImageData_, std::optional<std::string>(std::string(jpeg.begin(), jpeg.end())));
    } else if (auto source = std::get_if<HXImageData>(&memeSourceImageObject)) {
        setLocked(memeSourceImageData_, std::optional<std::string>(source->bytes));
    } else if (!std::holds_alternative<std::monostate>(memeSourceImageObject)) {
        HXLog("this is no good you guys");
    }

    // These reads go without the lock, which holds only as long as this method and
    // performOperation stay on one thread and remain the only writers.
    if (!imageData_ || imageData_->empty()) {
        if (!finalImage || finalImage->empty()) {
            setLocked(imageError_, std::optional<Net::NetError>(HXErrorWithCodeDescription(
                                       kHXSendErrorCode, "Posting image, final image wasn't created for some reason.")));
            HXLog("%s", imageError_->localizedDescription.c_str());
            // Stops performOperation before its uploads; otherwise a meme's source would still go
            // up without its picture.
            cancel = true;
        } else {
            auto jpeg = Media::encodeJPEG(*finalImage, kUploadJPEGQuality);
            if (jpeg) setLocked(imageData_, std::optional<std::string>(toString(*jpeg)));
        }
    }

    // The message keeps the bytes, so a failed upload is redone without encoding again.
    if (imageData_ && !uuid.empty()) {
        if (auto message = HXMessage::messageWithUploadMediaUUID(uuid)) {
            // Bytes already on the message are not replaced, and in that case the source isn't
            // written and nothing is saved.
            if (!message->uploadImageData() || message->uploadImageData()->empty()) {
                message->setUploadImageData(std::make_shared<const CDBytes>(imageData_->begin(), imageData_->end()));
                if (memeSourceImageData_) {
                    message->setUploadSourceImageData(
                        std::make_shared<const CDBytes>(memeSourceImageData_->begin(), memeSourceImageData_->end()));
                }
                HXDataManager::sharedInstance().save();
            }
        }
    }
}

void HXUploadImageOperation::performOperation() {
    if (!imageData_ || imageData_->empty()) {
        if (std::holds_alternative<std::monostate>(imageObject)) {
            HXLog("image object is nil");
            return;
        }
        prepareDataToUpload();
        // Lets go of the picture once preparation is over; from here on a repeated run depends on
        // the bytes in imageData_.
        imageObject = std::monostate{};
    }
    if (cancel) return;

    auto uploader = HXMediaUploader::sharedUploader();
    if (imageData_ && !imageURL_) {
        std::optional<Net::NetError> error;
        auto url = uploader->synchronouslyUploadImageDataIsGIFUuidError(*imageData_, imageIsGIF, uuid, &error);
        setLocked(imageURL_, url);
        setLocked(imageError_, error);
        if (imageError_) {
            HXLog("error %s", imageError_->description().c_str());
            return;
        }
    }
    // The upload blocks, so a cancel made during it takes effect here; the address already
    // received is kept.
    if (cancel) return;
    if (memeSourceImageData_ && !memeSourceImageURL) {
        std::optional<Net::NetError> error;
        auto url = uploader->synchronouslyUploadImageDataIsGIFUuidError(*memeSourceImageData_, imageIsGIF, uuid, &error);
        setLocked(memeSourceImageURL, url);
        setLocked(memeSourceError_, error);
        if (memeSourceError_) {
            HXLog("memeSourceError %s", memeSourceError_->description().c_str());
            return;
        }
    }
    // The bytes stay on the message until the send has attached the photo's address: a restart in
    // between forgets the registry, and the send then uploads them again instead of losing them.
}
