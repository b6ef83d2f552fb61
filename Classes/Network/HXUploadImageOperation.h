#pragma once
// Turns one picked photo into the bytes that are sent and uploads them to the image service;
// for a meme it also uploads the meme's source image. Runs on the serial post queue. Edits the
// photo library saved with a photo are applied, library photos come down to at most 720 pixels
// wide, image objects are redrawn upright at most 720 points wide, GIFs are kept byte for byte
// and everything else becomes JPEG.

#include "Classes/Network/HXBaseOperation.h"
#include "Platform/Net/NetError.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class UIImage;
class ALAsset;

// Encoded image bytes handed over as they are.
struct HXImageData {
    std::string bytes;
};

// A photo as the composer hands it over: an image object, a photo-library asset or encoded data.
using HXUploadImageObject = std::variant<std::monostate, std::shared_ptr<UIImage>, std::shared_ptr<ALAsset>, HXImageData>;
// A meme's source: an image object, encoded data, or the address of a source already uploaded.
using HXMemeSourceObject = std::variant<std::monostate, std::shared_ptr<UIImage>, HXImageData, std::string>;

// The program's own errors.
inline constexpr const char* kHXErrorDomain = "HuxloError";
inline constexpr int kHXSendErrorCode = 80085;
inline constexpr int kHXVideoDataMissingErrorCode = 800851;
Net::NetError HXErrorWithCodeDescription(int code, const std::string& description);

class HXUploadImageOperation : public HXBaseOperation {
public:
    // The widest photo sent, in pixels (library photos) or points (image objects).
    static constexpr int kMaximumUploadWidth = 720;

    void performOperation() override;
    void prepareDataToUpload();

    bool imageIsGIF = false;
    std::atomic<bool> cancel{false};
    std::string uuid;
    HXUploadImageObject imageObject;
    HXMemeSourceObject memeSourceImageObject;
    std::optional<std::string> memeSourceImageURL;

    const std::optional<std::string>& imageURL() const { return imageURL_; }
    const std::optional<std::string>& imageData() const { return imageData_; }
    const std::optional<std::string>& memeSourceImageData() const { return memeSourceImageData_; }
    const std::optional<Net::NetError>& imageError() const { return imageError_; }
    const std::optional<Net::NetError>& memeSourceError() const { return memeSourceError_; }

    // The redo of a failed upload starts from bytes kept on the message.
    void setImageData(std::optional<std::string> data) { imageData_ = std::move(data); }
    void setMemeSourceImageData(std::optional<std::string> data) { memeSourceImageData_ = std::move(data); }

    // The thumbnail size of a library photo w x h: at most 720 pixels wide.
    static int thumbnailSizeForPixelSize(int width, int height);

private:
    std::optional<std::string> imageURL_;
    std::optional<std::string> imageData_;
    std::optional<std::string> memeSourceImageData_;
    std::optional<Net::NetError> imageError_;
    std::optional<Net::NetError> memeSourceError_;
};
