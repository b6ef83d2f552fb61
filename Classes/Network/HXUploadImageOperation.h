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
#include <mutex>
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

    // Read from other threads while the operation runs (the registry's lookups), so each is a
    // copy taken under the operation's lock.
    std::optional<std::string> imageURL() const;
    std::optional<std::string> imageData() const;
    std::optional<std::string> memeSourceImageData() const;
    std::optional<std::string> memeSourceImageURLValue() const;
    std::optional<Net::NetError> imageError() const;
    std::optional<Net::NetError> memeSourceError() const;

    // The thumbnail size of a library photo w x h: at most 720 pixels wide.
    static int thumbnailSizeForPixelSize(int width, int height);

private:
    template <class T>
    void setLocked(T& field, T value) {
        std::lock_guard<std::mutex> guard(fieldsMutex_);
        field = std::move(value);
    }
    mutable std::mutex fieldsMutex_;
    std::optional<std::string> imageURL_;
    std::optional<std::string> imageData_;
    std::optional<std::string> memeSourceImageData_;
    std::optional<Net::NetError> imageError_;
    std::optional<Net::NetError> memeSourceError_;
};
