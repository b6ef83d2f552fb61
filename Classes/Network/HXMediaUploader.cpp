/*
 * Queues photo and video uploads and keeps what is known of each under a uuid: status, progress,
 * addresses and bytes. An upload call returns its uuid at once, with the status set to queued; the
 * operation then reports back through startingOperation and finishedOperation, which move the
 * status on and store the results. Callers poll by uuid, and several photo getters ask the
 * operation itself while the queue still lists it. mutex_ guards the maps, while progress passes
 * through the main thread and reaches the message after a short delay. The synchronous upload at
 * the end posts a photo directly and caches it for display.
 */
#include "Classes/Network/HXMediaUploader.h"
#include "Classes/Network/HXSendMessageOperation.h"

#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HXMessage.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Network/HXQueueManager.h"
#include "Classes/Network/HXVideoUploadOperation.h"
#include "Classes/Singletons/HXCache.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSObjectPerform.h"
#include "Platform/Foundation/NSThread.h"
#include "Platform/Media/ImageCodec.h"
#include "Platform/UIKit/UIImage.h"

namespace {

// Guards only the sharedInstance pointer; the uploader's maps have their own mutex_.
std::mutex sharedMutex;
std::shared_ptr<HXMediaUploader> sharedInstance;

// Scheduling and cancelling must use the same name and uuid, or an earlier delayed call would not
// be found and would still run.
constexpr const char* kDelayedProgressSelector = "delayedSetUploadProgressForUUID:";

// Uploads wait their turn ahead of anything else on the post queue.
constexpr int kVeryHighPriority = 8;

// Returns a copy, so the result stays valid after the caller lets go of mutex_, which it must hold
// during the call.
template <class Map>
auto lookupIn(const Map& map, const std::string& key) -> std::optional<typename Map::mapped_type> {
    auto found = map.find(key);
    if (found == map.end()) return std::nullopt;
    return found->second;
}

}  // namespace

Net::NetError HXErrorWithCodeDescription(int code, const std::string& description) {
    Net::NetError error;
    error.domain = kHXErrorDomain;
    error.code = code;
    error.localizedDescription = description;
    return error;
}

std::shared_ptr<HXMediaUploader> HXMediaUploader::sharedUploader() {
    std::lock_guard<std::mutex> guard(sharedMutex);
    if (!sharedInstance) sharedInstance = std::make_shared<HXMediaUploader>();
    return sharedInstance;
}

// Delayed progress calls of the old uploader are cancelled before it is replaced, so none of them
// runs against the store later.
void HXMediaUploader::resetForTesting() {
    std::lock_guard<std::mutex> guard(sharedMutex);
    if (sharedInstance) cancelPreviousPerformRequests(sharedInstance.get());
    sharedInstance = std::make_shared<HXMediaUploader>();
}

// Delegate and priority are set before the operation is added, because the queue may start it
// right away and startingOperation would otherwise be missed. The delegate is weak, so the queue
// doesn't keep the uploader alive.
void HXMediaUploader::enqueue(const std::shared_ptr<HXBaseOperation>& operation) {
    operation->setDelegate(weak_from_this());
    operation->setQueuePriority(kVeryHighPriority);
    HXQueueManager::postOperationQueue()->addOperation(operation);
}

std::string HXMediaUploader::uploadVideoAtPathWithConversationId(const std::string& path,
                                                                 const std::string& conversationId) {
    const std::string uuid = NSStringHXAdditions::UUIDString();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Written before enqueue: the other way round, this could overwrite the uploading status
        // of an operation that had already started.
        uploadStatus_[uuid] = HXUploadStatusQueued;
    }
    auto operation = std::make_shared<HXVideoUploadOperation>();
    operation->uuid = uuid;
    operation->videoPath = path;
    operation->conversationId = conversationId;
    enqueue(operation);
    return uuid;
}

// Runs the same kind of operation as a video upload, but with a status address in place of a file
// path, and under a fresh uuid of its own.
std::string HXMediaUploader::checkVideoUploadForStatusURL(const std::string& statusURL) {
    const std::string uuid = NSStringHXAdditions::UUIDString();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        uploadStatus_[uuid] = HXUploadStatusQueued;
    }
    auto operation = std::make_shared<HXVideoUploadOperation>();
    operation->uuid = uuid;
    operation->statusURL = statusURL;
    enqueue(operation);
    return uuid;
}

std::string HXMediaUploader::uploadImageObject(const HXUploadImageObject& object) {
    return uploadImageObjectWithSourceImageObjectOrURL(object, std::monostate{});
}

std::string HXMediaUploader::uploadImageObjectWithSourceImageObjectOrURL(const HXUploadImageObject& object,
                                                                         const HXMemeSourceObject& source) {
    auto operation = std::make_shared<HXUploadImageOperation>();
    operation->imageObject = object;
    return startImageOperation(operation, source);
}

std::string HXMediaUploader::uploadImageDataWithSourceImageObjectOrURL(const std::string& data,
                                                                       const HXMemeSourceObject& source) {
    auto operation = std::make_shared<HXUploadImageOperation>();
    operation->imageObject = HXImageData{data};
    return startImageOperation(operation, source);
}

// A source given as text is an address and is recorded at once, so that it can be looked up before
// the upload ends. An image or raw bytes go only to the operation, and std::monostate means that
// there is no source.
std::string HXMediaUploader::startImageOperation(const std::shared_ptr<HXUploadImageOperation>& operation,
                                                 const HXMemeSourceObject& source) {
    const std::string uuid = NSStringHXAdditions::UUIDString();
    operation->uuid = uuid;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        uploadStatus_[uuid] = HXUploadStatusQueued;
        if (auto url = std::get_if<std::string>(&source)) {
            operation->memeSourceImageURL = *url;
            imageMemeSourceURLs_[uuid] = *url;
        }
    }
    if (std::holds_alternative<std::shared_ptr<UIImage>>(source)) {
        operation->memeSourceImageObject = std::get<std::shared_ptr<UIImage>>(source);
    } else if (std::holds_alternative<HXImageData>(source)) {
        operation->memeSourceImageObject = std::get<HXImageData>(source);
    }
    enqueue(operation);
    return uuid;
}

// Searches the queue's current operations one by one, so it returns null once the operation has
// left the queue; callers then turn to the maps.
template <class T>
std::shared_ptr<T> HXMediaUploader::queuedOperationForUUID(const std::string& uuid) {
    for (const auto& queued : HXQueueManager::postOperationQueue()->operations()) {
        if (auto operation = std::dynamic_pointer_cast<T>(queued)) {
            if (operation->uuid == uuid) return operation;
        }
    }
    return nullptr;
}

// Only raises the cancel flag on the matching operation. It stays in the queue, and its status
// here doesn't change until it reports back.
void HXMediaUploader::cancelUploadForUUID(const std::string& uuid) {
    if (uuid.empty()) return;
    for (const auto& queued : HXQueueManager::postOperationQueue()->operations()) {
        if (auto image = std::dynamic_pointer_cast<HXUploadImageOperation>(queued)) {
            if (image->uuid == uuid) image->cancel = true;
        } else if (auto video = std::dynamic_pointer_cast<HXVideoUploadOperation>(queued)) {
            if (video->uuid == uuid) video->cancel = true;
        }
    }
}

int HXMediaUploader::uploadStatusForUUID(const std::string& uuid) {
    std::lock_guard<std::mutex> guard(mutex_);
    // An unknown or cleared uuid also reads as queued, so this answer doesn't prove that an upload
    // exists.
    return lookupIn(uploadStatus_, uuid).value_or(HXUploadStatusQueued);
}

std::optional<std::string> HXMediaUploader::urlForImageUUID(const std::string& uuid) {
    // While the operation is listed its answer is final, even when it has no address yet; the map
    // is read only after it has left the queue.
    if (auto operation = queuedOperationForUUID<HXUploadImageOperation>(uuid)) return operation->imageURL();
    std::lock_guard<std::mutex> guard(mutex_);
    return lookupIn(imageURLs_, uuid);
}

std::optional<std::string> HXMediaUploader::memeSourceURLForImageUUID(const std::string& uuid) {
    if (auto operation = queuedOperationForUUID<HXUploadImageOperation>(uuid)) return operation->memeSourceImageURLValue();
    std::lock_guard<std::mutex> guard(mutex_);
    return lookupIn(imageMemeSourceURLs_, uuid);
}

// Unlike the address getters, this one goes on to the map when the listed operation has no bytes
// to give.
std::optional<std::string> HXMediaUploader::imageDataForUUID(const std::string& uuid) {
    if (auto operation = queuedOperationForUUID<HXUploadImageOperation>(uuid)) {
        if (auto data = operation->imageData()) return data;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    return lookupIn(imageData_, uuid);
}

std::optional<std::string> HXMediaUploader::memeSourceImageDataForUUID(const std::string& uuid) {
    if (auto operation = queuedOperationForUUID<HXUploadImageOperation>(uuid)) {
        if (auto data = operation->memeSourceImageData()) return data;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    return lookupIn(imageMemeSourceData_, uuid);
}

// Video results come from the maps alone, so there is nothing to read until finishedOperation has
// stored them.
std::optional<std::string> HXMediaUploader::videoStatusURLForUUID(const std::string& uuid) {
    std::lock_guard<std::mutex> guard(mutex_);
    return lookupIn(videoStatusURLs_, uuid);
}

std::optional<nlohmann::json> HXMediaUploader::urlDictionaryForVideoUUID(const std::string& uuid) {
    std::lock_guard<std::mutex> guard(mutex_);
    return lookupIn(videoURLDictionaries_, uuid);
}

std::optional<double> HXMediaUploader::uploadProgressForUUID(const std::string& uuid) {
    std::lock_guard<std::mutex> guard(mutex_);
    return lookupIn(uploadProgress_, uuid);
}

// The map gets each value at once, but the message is written only after 0.1 s without a new
// report. With reports at 0, 0.05 and 0.12 s, the first two delayed calls are cancelled and a
// single save follows at about 0.22 s, with the third value.
void HXMediaUploader::setUploadProgressForUUID(double progress, const std::string& uuid) {
    if (!NSThread::isMainThread()) {
        // The message is written in the main context, so the debounce lives on the main run loop.
        std::weak_ptr<HXMediaUploader> weakSelf = weak_from_this();
        DispatchQueue::main()->async([weakSelf, progress, uuid] {
            if (auto self = weakSelf.lock()) self->setUploadProgressForUUID(progress, uuid);
        });
        return;
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        uploadProgress_[uuid] = progress;
    }
    cancelPreviousPerformRequests(this, kDelayedProgressSelector, uuid);
    std::weak_ptr<HXMediaUploader> weakSelf = weak_from_this();
    performAfterDelay(this, kDelayedProgressSelector, uuid, 0.1, [weakSelf, uuid] {
        if (auto self = weakSelf.lock()) self->delayedSetUploadProgressForUUID(uuid);
    });
}

// Reads the progress when the delay is over rather than when it was scheduled, so the latest value
// is written. Nothing is saved if the uuid was cleared meanwhile or no message carries it yet.
void HXMediaUploader::delayedSetUploadProgressForUUID(const std::string& uuid) {
    auto progress = uploadProgressForUUID(uuid);
    auto message = HXMessage::messageWithUploadMediaUUID(uuid);
    if (!message || !progress) return;
    message->setUploadMediaProgressValue(*progress);
    HXDataManager::sharedInstance().save();
}

void HXMediaUploader::clearDataForUUID(const std::string& uuid) {
    std::lock_guard<std::mutex> guard(mutex_);
    uploadStatus_.erase(uuid);
    uploadProgress_.erase(uuid);
    imageURLs_.erase(uuid);
    imageMemeSourceURLs_.erase(uuid);
    videoURLDictionaries_.erase(uuid);
    imageData_.erase(uuid);
}

void HXMediaUploader::startingOperation(HXBaseOperation& operation) {
    std::string uuid;
    if (auto image = dynamic_cast<HXUploadImageOperation*>(&operation)) uuid = image->uuid;
    if (auto video = dynamic_cast<HXVideoUploadOperation*>(&operation)) uuid = video->uuid;
    // An operation that is neither a photo nor a video upload leaves the uuid empty and is
    // ignored.
    if (uuid.empty()) return;
    std::lock_guard<std::mutex> guard(mutex_);
    uploadStatus_[uuid] = HXUploadStatusUploading;
}

void HXMediaUploader::finishedOperation(HXBaseOperation& operation) {
    if (auto image = dynamic_cast<HXUploadImageOperation*>(&operation)) {
        const std::string& uuid = image->uuid;
        const auto data = image->imageData();
        const auto sourceData = image->memeSourceImageData();
        {
            std::lock_guard<std::mutex> guard(mutex_);
            // A failed meme source fails the whole upload, even if the photo itself went through.
            // Whatever addresses and bytes were obtained are still stored below, so they can be
            // read after a failure.
            uploadStatus_[uuid] =
                (image->imageError() || image->memeSourceError()) ? HXUploadStatusFailed : HXUploadStatusDone;
            if (auto url = image->imageURL()) imageURLs_[uuid] = *url;
            if (data) imageData_[uuid] = *data;
            if (auto url = image->memeSourceImageURLValue()) imageMemeSourceURLs_[uuid] = *url;
            if (sourceData) imageMemeSourceData_[uuid] = *sourceData;
        }
        // A message made while the photo was being prepared keeps its bytes too, so that a
        // restart before the send finds them on the message.
        if (data && !uuid.empty()) {
            if (auto message = HXMessage::messageWithUploadMediaUUID(uuid)) {
                // Bytes already on the message are kept, and the source bytes are filled in only
                // together with the photo's. mutex_ has been released by now, so the store is not
                // touched while it is held.
                if (!message->uploadImageData() || message->uploadImageData()->empty()) {
                    message->setUploadImageData(std::make_shared<const CDBytes>(data->begin(), data->end()));
                    if (sourceData) {
                        message->setUploadSourceImageData(std::make_shared<const CDBytes>(sourceData->begin(), sourceData->end()));
                    }
                    HXDataManager::sharedInstance().save();
                }
            }
        }
    } else if (auto video = dynamic_cast<HXVideoUploadOperation*>(&operation)) {
        std::lock_guard<std::mutex> guard(mutex_);
        const std::string& uuid = video->uuid;
        // Missing video data has a status of its own, apart from an ordinary failure, and no
        // addresses are recorded for it.
        if (video->error() && video->error()->code == kHXVideoDataMissingErrorCode) {
            uploadStatus_[uuid] = HXUploadStatusVideoDataMissing;
            return;
        }
        // Kept whether or not the upload succeeded, so the address can still be read after a
        // failure.
        if (!video->statusURL.empty()) videoStatusURLs_[uuid] = video->statusURL;
        // Success is judged by the presence of the video addresses, not by the absence of an
        // error.
        if (video->videoURLs()) {
            videoURLDictionaries_[uuid] = *video->videoURLs();
            uploadStatus_[uuid] = HXUploadStatusDone;
        } else {
            uploadStatus_[uuid] = HXUploadStatusFailed;
        }
    }
}

// Blocks until the post is done and returns the photo's address. A transport error is passed out
// through error, but an answer without a usable address gives no result while error is left empty,
// so callers must check the returned value as well.
std::optional<std::string> HXMediaUploader::synchronouslyUploadImageDataIsGIFUuidError(
    const std::string& data, bool isGIF, const std::string& uuid, std::optional<Net::NetError>* error) {
    HXAPIClient::UploadProgressBlock progress;
    // Without a uuid there is nothing to file progress under, so the block stays empty.
    if (!uuid.empty()) {
        std::weak_ptr<HXMediaUploader> weakSelf = weak_from_this();
        progress = [weakSelf, uuid](int64_t, int64_t totalBytes, int64_t totalBytesExpected) {
            // An unknown total can't give a fraction and is skipped. Otherwise 256 of 1024 bytes,
            // for example, is reported as 0.25.
            if (totalBytesExpected <= 0) return;
            if (auto self = weakSelf.lock()) {
                self->setUploadProgressForUUID(static_cast<float>(totalBytes) / static_cast<float>(totalBytesExpected), uuid);
            }
        };
    }
    std::optional<Net::NetError> localError;
    auto answer = HXAPIClient::sharedPhotoClient().synchronouslyPostPathWithImageDataImageIsGIFAndUploadProgressBlockParametersOperationError(
        "images", data, isGIF, progress, nlohmann::json::object(), nullptr, &localError);
    if (error) *error = localError;
    if (localError) return std::nullopt;
    if (!answer.is_object() || !answer.contains("payload") || !answer["payload"].is_object()) return std::nullopt;
    // A missing "url" comes back as a JSON null here, which the string check then turns away.
    const auto& url = answer["payload"]["url"];
    if (!url.is_string()) return std::nullopt;
    const std::string address = url.get<std::string>();

    // The sender sees the photo at once, without downloading what was just sent.
    const std::string cacheKey = NSStringHXAdditions::largePhotoUrl(address);
    const std::vector<std::uint8_t> bytes(data.begin(), data.end());
    if (isGIF) {
        // A GIF is cached as its decoded frames with their total duration, any other photo as one
        // full-size image. If the bytes can't be decoded only the caching is skipped; the address
        // is still returned, since the upload itself succeeded.
        auto decoded = Media::decodeImage(bytes);
        if (decoded) {
            std::vector<std::shared_ptr<UIImage>> frames;
            for (const auto& frame : decoded->frames) frames.push_back(UIImage::imageWithBitmap(frame.bitmap));
            HXCache::sharedCache().cacheGIFFramesWithDurationForURL(frames, decoded->totalDuration(), cacheKey);
        }
    } else if (auto image = UIImage::imageWithData(bytes)) {
        HXCache::sharedCache().saveImageForURLAndScope(image, cacheKey, kHXImageCacheFullSizeScope);
    }
    return address;
}
