#include "Classes/Network/HXSendMessageOperation.h"

#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HXAttachment.h"
#include "Classes/Model/HXChat.h"
#include "Classes/Model/HXDirectMessage.h"
#include "Classes/Model/HXEmoji.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXLine.h"
#include "Classes/Model/HXMember.h"
#include "Classes/Model/HXMessage.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Network/HXMediaUploader.h"
#include "Classes/Network/HXQueueManager.h"
#include "Classes/Network/HXVideoHelper.h"
#include "Classes/Network/HXVideoUploadOperation.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Singletons/HXCache.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXDeviceUser.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSObjectPerform.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Foundation/NSTimer.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Media/ImageCodec.h"
#include "Platform/Media/ImageTransform.h"
#include "Platform/Net/URLEncoding.h"
#include "Platform/System/ALAssetsLibrary.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UIScreen.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <mutex>

namespace {

constexpr int kVeryHighPriority = 8;
constexpr double kPreviewJPEGQuality = 0.75;
constexpr const char* kEmojiPlaceholder = "\xEF\xBF\xBD";  // U+FFFD
constexpr const char* kHandOverSelector = "addOperation:";

std::mutex classMutex;
std::function<bool()> activeProvider;
std::function<void(const HXLocalNotification&)> notificationPresenter;
std::optional<int> previewMaximumResolution;
std::vector<std::shared_ptr<HXSendMessageOperation>> awaitingHandOver;
// The one operation queued or running for each client guid. Launch, activation, retries and
// reconnects all ask for sends; a message is posted by one operation at a time.
std::map<std::string, const HXSendMessageOperation*> sendsInFlight;
// Guids asked for again while their operation was in flight: when it ends, one more attempt
// looks at the message (it posts only when the message is still pending).
std::set<std::string> sendsAskedAgain;

std::string valueOr(const std::optional<std::string>& value) { return value.value_or(""); }

std::shared_ptr<const CDBytes> bytesOf(const std::string& data) {
    return std::make_shared<const CDBytes>(data.begin(), data.end());
}

std::optional<std::string> stringOf(const std::shared_ptr<const CDBytes>& bytes) {
    if (!bytes || bytes->empty()) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

int previewResolution() {
    {
        std::lock_guard<std::mutex> guard(classMutex);
        if (previewMaximumResolution) return *previewMaximumResolution;
    }
    if (UIScreen* screen = UIScreen::mainScreen()) {
        const CGRect bounds = screen->bounds();
        return static_cast<int>(std::max(bounds.size.width, bounds.size.height));
    }
    return 568;
}

// The picture scaled so that its longer side is at most `points`, upright.
std::optional<Media::Bitmap> previewBitmap(const HXUploadImageObject& object, int points) {
    if (auto image = std::get_if<std::shared_ptr<UIImage>>(&object); image && *image) {
        // Scaled straight from the picture's own pixels: a large photo is not copied at full size.
        const CGSize size = (*image)->size();
        const int width = static_cast<int>(std::lround(size.width * (*image)->scale()));
        const int height = static_cast<int>(std::lround(size.height * (*image)->scale()));
        const int maxPixels = static_cast<int>(std::lround(points * (*image)->scale()));
        int targetWidth = 0, targetHeight = 0;
        Media::fitSize(width, height, maxPixels, maxPixels, targetWidth, targetHeight);
        return (*image)->uprightBitmapScaledTo(targetWidth, targetHeight);
    }
    if (auto asset = std::get_if<std::shared_ptr<ALAsset>>(&object); asset && *asset) {
        auto thumbnail = (*asset)->thumbnail(points * 2);
        if (thumbnail) return thumbnail.takeValue();
    }
    return std::nullopt;
}

std::optional<std::string> jpegPreview(const Media::Bitmap& bitmap) {
    if (bitmap.empty()) return std::nullopt;
    auto jpeg = Media::encodeJPEG(bitmap, kPreviewJPEGQuality);
    if (!jpeg) return std::nullopt;
    return std::string(jpeg->begin(), jpeg->end());
}

bool isGroupMessage(const std::shared_ptr<HXMessage>& message) {
    return std::dynamic_pointer_cast<HXLine>(message) != nullptr;
}

std::string serverIdOf(const std::shared_ptr<HXMessage>& message) {
    if (auto line = std::dynamic_pointer_cast<HXLine>(message)) return valueOr(line->lineId());
    if (auto direct = std::dynamic_pointer_cast<HXDirectMessage>(message)) return valueOr(direct->directMessageId());
    return {};
}

}  // namespace

// ---- the application around the pipeline ----

void HXSendMessageOperation::setApplicationIsActiveProvider(std::function<bool()> provider) {
    std::lock_guard<std::mutex> guard(classMutex);
    activeProvider = std::move(provider);
}

bool HXSendMessageOperation::applicationIsActive() {
    std::function<bool()> provider;
    {
        std::lock_guard<std::mutex> guard(classMutex);
        provider = activeProvider;
    }
    return provider ? provider() : true;
}

void HXSendMessageOperation::setLocalNotificationPresenter(std::function<void(const HXLocalNotification&)> presenter) {
    std::lock_guard<std::mutex> guard(classMutex);
    notificationPresenter = std::move(presenter);
}

void HXSendMessageOperation::setPreviewMaximumResolution(std::optional<int> points) {
    std::lock_guard<std::mutex> guard(classMutex);
    previewMaximumResolution = points;
}

HXSendMessageOperation::~HXSendMessageOperation() { releaseMessageGuid(); }

bool HXSendMessageOperation::claimMessageGuid() {
    if (messageGuid.empty()) return true;
    std::lock_guard<std::mutex> guard(classMutex);
    auto [it, inserted] = sendsInFlight.emplace(messageGuid, this);
    return inserted || it->second == this;
}

bool HXSendMessageOperation::releaseMessageGuid() {
    if (messageGuid.empty()) return false;
    std::lock_guard<std::mutex> guard(classMutex);
    auto it = sendsInFlight.find(messageGuid);
    if (it == sendsInFlight.end() || it->second != this) return false;
    sendsInFlight.erase(it);
    return sendsAskedAgain.erase(messageGuid) != 0;
}

bool HXSendMessageOperation::isSendInFlightForGuid(const std::string& guid) {
    std::lock_guard<std::mutex> guard(classMutex);
    return sendsInFlight.count(guid) != 0;
}

void HXSendMessageOperation::resetForTesting() {
    std::vector<std::shared_ptr<HXSendMessageOperation>> dropped;
    {
        std::lock_guard<std::mutex> guard(classMutex);
        sendsInFlight.clear();
        sendsAskedAgain.clear();
        activeProvider = nullptr;
        notificationPresenter = nullptr;
        previewMaximumResolution.reset();
        dropped.swap(awaitingHandOver);
    }
    // Sends not yet handed to the post queue go, as they would with the process.
    for (const auto& operation : dropped) cancelPreviousPerformRequests(operation.get());
}

// ---- making the sends ----

bool HXSendMessageOperation::spawnOperationWithMessageComposerForOwningObjectId(HXComposedMessage& composer,
                                                                               const NSManagedObjectID& objectId) {
    // Everything is read before the first send clears the composer.
    const std::string text = composer.messageText();
    const bool hasMainSend = !text.empty() || composer.hasImage() || composer.hasLocation() || composer.hasVideo();
    const bool hasGIF = composer.hasPastedGIF();
    const std::string gifURL = composer.pastedGifImageURL();
    const bool hasMedia = composer.hasMedia();
    const std::string mediaURL = composer.mediaURL();
    const std::string imageUUID = composer.hasImage() ? composer.imageUUID() : std::string();
    const HXUploadImageObject imageObject = composer.imageObject();
    const HXCoordinate coordinate = composer.hasLocation() ? composer.messageCoordinate() : HXCoordinate{};
    const std::string venueName = composer.messageVenueName();
    const std::vector<HXEmojiPlacement> emoji = composer.emoji();
    const std::string videoUUID = composer.hasVideo() ? composer.videoUUID() : std::string();
    const std::string videoPath = composer.hasVideo() ? composer.videoPath() : std::string();

    bool made = false;
    auto makeSend = [&](const std::function<void(HXSendMessageOperation&)>& configure) {
        HXBackgroundManager::sharedManager()->suspendAndResumeWhenIdle();
        auto operation = std::make_shared<HXSendMessageOperation>();
        operation->profile = true;
        operation->setQueuePriority(kVeryHighPriority);
        operation->objectId = objectId;
        configure(*operation);
        operation->startTime = now();
        operation->createMessage();
        operation->claimMessageGuid();
        made = true;
        {
            std::lock_guard<std::mutex> guard(classMutex);
            awaitingHandOver.push_back(operation);
        }
        performAfterDelay(operation.get(), kHandOverSelector, kSendDelaySeconds, [operation] {
            {
                std::lock_guard<std::mutex> guard(classMutex);
                awaitingHandOver.erase(std::remove(awaitingHandOver.begin(), awaitingHandOver.end(), operation),
                                       awaitingHandOver.end());
            }
            HXQueueManager::postOperationQueue()->addOperation(operation);
        });
    };

    if (hasGIF) {
        makeSend([&](HXSendMessageOperation& op) { op.messageText = gifURL; });
    }
    if (hasMedia) {
        makeSend([&](HXSendMessageOperation& op) { op.messageText = mediaURL; });
    }
    if (hasMainSend) {
        makeSend([&](HXSendMessageOperation& op) {
            op.messageText = text;
            op.imageUUID = imageUUID;
            op.imageObject = imageObject;
            op.coordinate = coordinate;
            op.venueName = venueName;
            op.emoji = emoji;
            op.videoUUID = videoUUID;
            op.videoPath = videoPath;
        });
    }
    if (made) composer.clearContentAfterSend();
    return made;
}

void HXSendMessageOperation::profileLine(const char* stage) const {
    if (!profile) return;
    NSLog("SEND MESSAGE _profile %s : %2.4f", stage, now() - startTime);
}

void HXSendMessageOperation::createMessage() {
    profileLine("CREATING MESSAGE START");
    auto context = HXDataManager::sharedInstance().managedObjectContext();
    if (!context || !objectId) return;
    auto owner = context->existingObjectWithID(*objectId);
    const Date now = Date::now();
    Date provisional = now.dateByAddingTimeInterval(kProvisionalTimeOffsetSeconds);
    const std::string guid = HXMessage::newGuid();

    std::shared_ptr<HXMessage> created;
    std::shared_ptr<HXChat> chat;
    auto group = std::dynamic_pointer_cast<HXGroup>(owner);
    auto partner = std::dynamic_pointer_cast<HXUser>(owner);
    if (group) {
        auto last = group->lastLine();
        auto line = HXLine::insertInManagedObjectContext(context);
        line->setSourceGuid(guid);
        line->setLineId(guid);
        group->addLinesObject(line);
        if (last && last->createdAt() && *last->createdAt() > provisional) {
            provisional = last->createdAt()->dateByAddingTimeInterval(1);
        }
        created = line;
        chat = group;
    } else if (partner) {
        auto last = partner->lastMessage();
        auto direct = HXDirectMessage::insertInManagedObjectContext(context);
        direct->setSourceGuid(guid);
        direct->setDirectMessageId(guid);
        partner->addDirectMessagesObject(direct);
        partner->setChatType(std::string("direct_message"));
        partner->setShowInInboxValue(true);
        if (last && last->createdAt() && *last->createdAt() > provisional) {
            provisional = last->createdAt()->dateByAddingTimeInterval(1);
        }
        created = direct;
        chat = partner;
    } else {
        return;
    }

    messageGuid = guid;
    auto user = HXSettingsManager::sharedSettings().user();
    created->setUserId(user ? user->userId() : std::string());
    created->setMessage(messageText);
    if (NSStringHXAdditions::isPhotoURL(messageText)) {
        created->setFirstImageURL(messageText);
        if (auto gif = HXCache::sharedCache().animatedGIFImageForURL(messageText)) {
            const CGSize size = gif->size();
            if (size.width > 0) created->setFirstImageRatioValue(static_cast<float>(size.height / size.width));
        }
    }
    created->setCreatedAt(provisional);
    created->setAttemptedAt(now);

    auto uploader = HXMediaUploader::sharedUploader();
    if (!imageUUID.empty()) {
        created->setUploadMediaUUID(imageUUID);
        // The photo's bytes, when the upload prepared them already, are kept with the message
        // from the start: the registry lives in memory and dies with the process.
        if (auto data = uploader->imageDataForUUID(imageUUID)) created->setUploadImageData(bytesOf(*data));
        if (auto source = uploader->memeSourceImageDataForUUID(imageUUID)) created->setUploadSourceImageData(bytesOf(*source));
        if (auto bitmap = previewBitmap(imageObject, previewResolution())) {
            if (auto jpeg = jpegPreview(*bitmap)) {
                created->setUploadImagePreviewData(bytesOf(*jpeg));
                if (bitmap->width > 0) {
                    created->setFirstImageRatioValue(static_cast<float>(bitmap->height) / static_cast<float>(bitmap->width));
                }
            }
        }
    }
    if (!videoUUID.empty()) {
        created->setUploadMediaUUID(videoUUID);
        created->setUploadVideoPath(videoPath);
        if (auto thumbnail = HXVideoHelper::thumbnailForVideoAtURL(videoPath)) {
            if (auto jpeg = jpegPreview(thumbnail->uprightBitmap())) created->setUploadImagePreviewData(bytesOf(*jpeg));
        }
    }

    std::optional<std::string> senderName;
    std::optional<std::string> senderAvatar;
    if (group) {
        if (auto member = group->deviceUser()) {
            senderName = member->name();
            senderAvatar = member->avatarUrl();
        }
    }
    if (!senderName || senderName->empty()) senderName = user ? user->name() : std::string();
    if (!senderAvatar || senderAvatar->empty()) senderAvatar = user ? user->avatarUrl() : std::nullopt;
    created->setName(senderName);
    created->setAvatarUrl(senderAvatar);

    created->setTrustedLineValue(false);
    created->setUnreadValue(false);
    created->setPendingValue(true);
    created->updateTimestamp();

    std::optional<double> progress = uploader->uploadProgressForUUID(imageUUID);
    if (!videoUUID.empty()) progress = uploader->uploadProgressForUUID(videoUUID);
    if (progress) created->setUploadMediaProgressValue(*progress);

    const bool validCoordinate = std::isfinite(coordinate.latitude) && std::isfinite(coordinate.longitude) &&
                                 std::fabs(coordinate.latitude) <= 90 && std::fabs(coordinate.longitude) <= 180;
    // Only (0, 0) means "no place"; the equator and the prime meridian are places, as they are
    // when a location is received.
    if (validCoordinate && !(coordinate.latitude == 0 && coordinate.longitude == 0)) {
        auto attachment = HXAttachment::insertInManagedObjectContext(context);
        attachment->setType(std::string("location"));
        attachment->setLatValue(coordinate.latitude);
        attachment->setLngValue(coordinate.longitude);
        attachment->setVenueName(venueName);
        attachment->updateMapURL();
        created->addAttachmentsObject(attachment);
        created->setHasLocationValue(true);
    }

    if (!emoji.empty()) {
        for (const auto& placement : emoji) {
            auto row = HXEmoji::insertInManagedObjectContext(context);
            row->setPackId(placement.packId);
            row->setEmojiIndexValue(placement.emojiIndex);
            row->setCharacterIndexValue(placement.characterIndex);
            created->addEmojiObject(row);
        }
        created->setEmojiPlaceholder(std::string(kEmojiPlaceholder));
        created->setHasEmojiValue(true);
    }

    const std::string chatServerId = group ? valueOr(group->groupId()) : valueOr(partner->userId());
    if (!chatServerId.empty()) {
        const auto lastDate = chat->lastMessageDate();
        if (!lastDate || provisional > *lastDate) {
            if (partner) chat->setLastMessageId(guid);
            chat->setLastMessageDate(now);
            chat->setDetail(created->messageBlurb());
        }
    }

    created->updateChatText();
    HXDataManager::sharedInstance().save();
    // The upload may have finished its bytes while the message was being made.
    if (!imageUUID.empty() && !stringOf(created->uploadImageData())) {
        if (auto data = uploader->imageDataForUUID(imageUUID)) {
            created->setUploadImageData(bytesOf(*data));
            HXDataManager::sharedInstance().save();
        }
    }
    // The attempt finds the message again by its guid in the post queue's own context.
    profileLine("CREATING MESSAGE END");
}

// ---- retries, the pending list, launch ----

bool HXSendMessageOperation::spawnOperationWithFailedMessageShouldWait(const std::shared_ptr<HXMessage>& failed,
                                                                       bool shouldWait) {
    if (!failed) return false;
    auto operation = std::make_shared<HXSendMessageOperation>();
    operation->setQueuePriority(kVeryHighPriority);
    operation->messageGuid = valueOr(failed->sourceGuid());
    if (!operation->claimMessageGuid()) {
        // Another operation is already queued or posting this message: it sends, and when it
        // ends one more attempt looks at the message (its store may have been rebuilt meanwhile).
        HXLog("message %s already has a send in flight", operation->messageGuid.c_str());
        std::lock_guard<std::mutex> guard(classMutex);
        if (sendsInFlight.count(operation->messageGuid)) sendsAskedAgain.insert(operation->messageGuid);
        operation->messageGuid.clear();
        return true;
    }
    const std::string uploadId = valueOr(failed->uploadMediaUUID());
    if (!uploadId.empty()) {
        HXLog("message upload uuid = %s", uploadId.c_str());
        if (NSString::length(valueOr(failed->uploadVideoPath())) >= 2) {
            operation->videoUUID = uploadId;
        } else {
            operation->imageUUID = uploadId;
        }
    }
    if (shouldWait) {
        DispatchQueue::main()->after(kRetryWaitSeconds, [operation] { HXQueueManager::postOperationQueue()->addOperation(operation); });
    } else {
        HXQueueManager::postOperationQueue()->addOperation(operation);
    }
    return true;
}

std::vector<std::shared_ptr<HXMessage>> HXSendMessageOperation::allPendingMessages() {
    std::vector<std::shared_ptr<HXMessage>> pending;
    auto found = HXDataManager::sharedInstance().entitiesPredicateKeyFieldValuePrefetchSortDescriptorsFetchLimit(
        "HXMessage", "pending == 1", CDValue(), {}, {}, 0);
    if (!found) return pending;
    for (const auto& object : *found) {
        if (auto message = std::dynamic_pointer_cast<HXMessage>(object)) pending.push_back(message);
    }
    return pending;
}

void HXSendMessageOperation::markMessageNotPendingAndWithError(const std::shared_ptr<HXMessage>& target, bool failed) {
    if (!target) return;
    target->setPendingValue(false);
    target->setFailedUploadingValue(failed);
    HXDataManager::sharedInstance().save();
}

void HXSendMessageOperation::respawnPendingMessagesOrMarkAsError() {
    HXLog("respawn");
    HXBackgroundManager::sharedManager()->runBackgroundBlock([] {
        const Date cutoff = Date::now().dateByAddingTimeInterval(-kRespawnWindowSeconds);
        for (const auto& pending : allPendingMessages()) {
            if (pending->createdAt() && *pending->createdAt() > cutoff) {
                spawnOperationWithFailedMessageShouldWait(pending, false);
            } else {
                markMessageNotPendingAndWithError(pending, true);
            }
        }
    });
}

// ---- one attempt ----

std::string HXSendMessageOperation::conversationIdForMessage() const {
    if (!message) return {};
    if (auto chat = message->chatForMessage()) return valueOr(chat->chatId());
    return {};
}

void HXSendMessageOperation::performOperation() {
    profileLine("PERFORM START");
    // Whatever way this attempt ends, the next request for this message may make a new one.
    struct ReleaseGuid {
        HXSendMessageOperation* operation;
        ~ReleaseGuid() {
            const std::string guid = operation->messageGuid;
            if (!operation->releaseMessageGuid()) return;
            if (auto again = HXMessage::messageWithSourceGuid(guid); again && again->pendingValue()) {
                spawnOperationWithFailedMessageShouldWait(again, false);
            }
        }
    } releaseGuid{this};
    if (!message && !messageGuid.empty()) message = HXMessage::messageWithSourceGuid(messageGuid);
    if (!message) return;
    // A message that was sent or given up since this attempt was queued is not posted again:
    // its id may be the service's by now, which the service cannot recognise as a repeat.
    message->refreshLocally();
    if (!message->pendingValue()) {
        HXLog("message %s is no longer pending", messageGuid.c_str());
        return;
    }

    if (valueOr(message->firstImageURL()).empty() && !imageUUID.empty()) {
        postImageIfNeeded();
        if (attemptRetryOrFailIfNeeded()) return;
    }
    if (!videoUUID.empty()) {
        postVideoIfNeeded();
        if (attemptRetryOrFailIfNeeded()) return;
    }
    postMessage();
    if (!error) {
        message->setUploadRetryCountValue(0);
        HXDataManager::sharedInstance().save();
        auto& defaults = NSUserDefaults::standardUserDefaults();
        if (!defaults.boolForKey(kHXHasPostedAMessageKey)) {
            defaults.setObjectForKey(true, kHXHasPostedAMessageKey);
            defaults.synchronize();
        }
    } else {
        attemptRetryOrFailIfNeeded();
    }
    profileLine("END");
}

void HXSendMessageOperation::postImageIfNeeded() {
    if (imageUUID.empty()) return;
    auto uploader = HXMediaUploader::sharedUploader();
    int status = uploader->uploadStatusForUUID(imageUUID);
    const std::string address = valueOr(uploader->urlForImageUUID(imageUUID));
    const std::optional<std::string> memeSourceURL = uploader->memeSourceURLForImageUUID(imageUUID);

    if (status == HXUploadStatusUploading) {
        error = HXErrorWithCodeDescription(kHXSendErrorCode, "Still uploading the image.");
        shouldWaitOnRetry = true;
        return;
    }
    if (status == HXUploadStatusDone) {
        if (!address.empty()) {
            message->setUploadImageData(nullptr);
            message->setUploadImagePreviewData(nullptr);
            message->setUploadMediaUUID(std::nullopt);
            message->setUploadSourceImageData(nullptr);
            message->setFirstImageURL(address);
            auto attachment = HXAttachment::insertInManagedObjectContext(HXDataManager::sharedInstance().managedObjectContext());
            attachment->setType(std::string("image"));
            attachment->setUrl(address);
            if (memeSourceURL && !memeSourceURL->empty()) attachment->setSourceURL(*memeSourceURL);
            message->addAttachmentsObject(attachment);
            HXDataManager::sharedInstance().save();
            uploader->clearDataForUUID(imageUUID);
            return;
        }
        // Done without an address: the image service took the bytes but named no photo. When
        // bytes exist the photo is uploaded again rather than dropped from the message.
        const bool haveBytes = uploader->imageDataForUUID(imageUUID) || stringOf(message->uploadImageData());
        if (!haveBytes) return;
        status = HXUploadStatusFailed;
    }
    if (status == HXUploadStatusFailed) {
        if (!stringOf(message->uploadImageData())) {
            if (auto data = uploader->imageDataForUUID(imageUUID)) {
                message->setUploadImageData(bytesOf(*data));
                HXDataManager::sharedInstance().save();
            }
        }
        if (!stringOf(message->uploadSourceImageData())) {
            if (auto data = uploader->memeSourceImageDataForUUID(imageUUID)) {
                message->setUploadSourceImageData(bytesOf(*data));
                HXDataManager::sharedInstance().save();
            }
        }
        status = HXUploadStatusQueued;
    }
    if (status == HXUploadStatusQueued) {
        const auto data = stringOf(message->uploadImageData());
        if (valueOr(message->firstImageURL()).empty() && data) {
            HXMemeSourceObject source;
            if (memeSourceURL && !memeSourceURL->empty()) {
                source = *memeSourceURL;
            } else if (auto sourceData = stringOf(message->uploadSourceImageData())) {
                source = HXImageData{*sourceData};
            }
            const std::string newId = uploader->uploadImageDataWithSourceImageObjectOrURL(*data, source);
            imageUUID = newId;
            message->setUploadMediaUUID(newId);
            HXDataManager::sharedInstance().save();
            char text[160];
            std::snprintf(text, sizeof text, "Re-uploading image with UUID %s", newId.c_str());
            error = HXErrorWithCodeDescription(kHXSendErrorCode, text);
        } else {
            error = HXErrorWithCodeDescription(kHXSendErrorCode, "Image didn't upload error. Seems we don't have image data.");
        }
    }
}

void HXSendMessageOperation::postVideoIfNeeded() {
    if (videoUUID.empty()) return;
    auto uploader = HXMediaUploader::sharedUploader();
    const int status = uploader->uploadStatusForUUID(videoUUID);
    if (status == HXUploadStatusQueued || status == HXUploadStatusFailed) {
        const std::string path = valueOr(message->uploadVideoPath());
        if (!path.empty() && !message->hasVideoValue()) {
            const std::string statusURL = valueOr(uploader->videoStatusURLForUUID(videoUUID));
            const std::string storedStatusURL = valueOr(message->uploadVideoStatusURL());
            std::string newId;
            if (NSString::length(statusURL) >= 2) {
                newId = uploader->checkVideoUploadForStatusURL(statusURL);
                error = HXErrorWithCodeDescription(kHXSendErrorCode, "Re-checking video status URL");
            } else if (NSString::length(storedStatusURL) >= 2) {
                // After a restart the registry knows nothing, but the message kept the address.
                newId = uploader->checkVideoUploadForStatusURL(storedStatusURL);
                error = HXErrorWithCodeDescription(kHXSendErrorCode, "Re-checking video status URL");
            } else {
                newId = uploader->uploadVideoAtPathWithConversationId(path, conversationIdForMessage());
                error = HXErrorWithCodeDescription(kHXSendErrorCode, "Re-uploading video");
            }
            videoUUID = newId;
            message->setUploadMediaUUID(newId);
            if (storedStatusURL.empty() && !statusURL.empty()) message->setUploadVideoStatusURL(statusURL);
            HXDataManager::sharedInstance().save();
        } else {
            error = HXErrorWithCodeDescription(kHXSendErrorCode, "Video path is nil");
        }
        return;
    }
    if (status == HXUploadStatusVideoDataMissing) {
        error = HXErrorWithCodeDescription(kHXVideoDataMissingErrorCode, "Video data does not exist for some dumb reason");
        return;
    }
    if (status == HXUploadStatusUploading) {
        // Posting now would send the message without its video; wait for the upload instead.
        error = HXErrorWithCodeDescription(kHXSendErrorCode, "Still uploading the video.");
        shouldWaitOnRetry = true;
        return;
    }
    if (status == HXUploadStatusDone) {
        auto result = uploader->urlDictionaryForVideoUUID(videoUUID);
        if (!result || !result->is_object()) return;
        message->setFirstImageURL(std::nullopt);
        message->setUploadMediaUUID(std::nullopt);
        message->setUploadVideoPath(std::nullopt);
        message->setUploadVideoStatusURL(std::nullopt);
        auto attachment = HXAttachment::insertInManagedObjectContext(HXDataManager::sharedInstance().managedObjectContext());
        attachment->setType(std::string("video"));
        if ((*result)["url"].is_string()) attachment->setUrl((*result)["url"].get<std::string>());
        std::string thumbnail;
        if ((*result)["thumbnail_url"].is_string()) thumbnail = (*result)["thumbnail_url"].get<std::string>();
        attachment->setVideoThumbnailURL(thumbnail);
        message->addAttachmentsObject(attachment);
        message->setHasVideoValue(true);
        if (auto preview = stringOf(message->uploadImagePreviewData())) {
            if (!thumbnail.empty()) {
                if (auto image = UIImage::imageWithData(CDBytes(preview->begin(), preview->end()))) {
                    HXCache::sharedCache().saveImageForURLAndScope(image, thumbnail, kHXImageCacheFullSizeScope);
                }
            }
            HXVideoUploadOperation::waitOnPostQueue(1.0);
            message->setUploadImagePreviewData(nullptr);
        }
        HXDataManager::sharedInstance().save();
        uploader->clearDataForUUID(videoUUID);
    }
}

nlohmann::json HXSendMessageOperation::dictionaryForMessage(const std::shared_ptr<HXMessage>& target) {
    nlohmann::json inner = nlohmann::json::object();
    const bool group = isGroupMessage(target);
    // The client guid is the service's idempotency key: a repeat of a post it already took (a
    // kill before the answer was stored) is recognised and not stored twice.
    const std::string clientGuid = valueOr(target->sourceGuid());
    if (auto direct = std::dynamic_pointer_cast<HXDirectMessage>(target)) {
        inner["id"] = clientGuid.empty() ? valueOr(direct->directMessageId()) : clientGuid;
        if (auto partner = direct->user()) inner["recipient_id"] = valueOr(partner->userId());
    } else if (auto line = std::dynamic_pointer_cast<HXLine>(target)) {
        if (!clientGuid.empty()) {
            inner["id"] = clientGuid;
        } else if (!valueOr(line->lineId()).empty()) {
            inner["id"] = valueOr(line->lineId());
        }
    }
    const std::string text = valueOr(target->message());
    if (!text.empty()) inner["text"] = text;

    nlohmann::json attachments = nlohmann::json::array();
    for (const auto& attachment : target->attachments()) {
        if (auto posted = attachment->postDictionary()) attachments.push_back(*posted);
    }
    if (target->hasEmojiValue()) {
        nlohmann::json charmap = nlohmann::json::array();
        for (const auto& row : target->sortedEmoji()) {
            charmap.push_back(nlohmann::json::array({valueOr(row->packId()), static_cast<int>(row->emojiIndexValue())}));
        }
        attachments.push_back({{"type", "emoji"}, {"placeholder", kEmojiPlaceholder}, {"charmap", charmap}});
    }
    inner["attachments"] = attachments;
    return group ? nlohmann::json{{"message", inner}} : nlohmann::json{{"direct_message", inner}};
}

void HXSendMessageOperation::postMessage() {
    const bool group = isGroupMessage(message);
    std::shared_ptr<HXChat> chat = message->chatForMessage();
    // The conversation's messages are read before the answer changes anything, and every object
    // the merge touches stays alive until its save.
    std::vector<std::shared_ptr<HXDirectMessage>> partnerMessages;
    if (auto partner = std::dynamic_pointer_cast<HXUser>(chat)) partnerMessages = partner->directMessages();
    std::string path;
    if (group) {
        auto line = std::dynamic_pointer_cast<HXLine>(message);
        auto owner = line ? line->group() : nullptr;
        path = "groups/" + Net::URLEncoding::percentEncodedPathSegment(owner ? valueOr(owner->groupId()) : std::string()) +
               "/messages";
    } else {
        path = "direct_messages";
    }
    std::optional<Net::NetError> postError;
    const nlohmann::json answer =
        HXAPIClient::sharedV3Client().synchronouslyPostPathWithBodyOperationError(path, dictionaryForMessage(message), nullptr,
                                                                                &postError);
    if (postError) {
        error = postError;
        return;
    }
    const char* key = group ? "message" : "direct_message";
    nlohmann::json value;
    bool present = false;
    if (answer.is_object() && answer.contains("response") && answer["response"].is_object() &&
        answer["response"].contains(key)) {
        value = answer["response"][key];
        present = true;
    }
    if (present && value.is_null()) {
        error = HXErrorWithCodeDescription(kHXSendErrorCode, "Message didn't send");
        if (profile) NSLog("SEND MESSAGE FAILED %s", answer.dump().c_str());
        return;
    }

    NSLock& kindLock = group ? HXLine::lineLock() : HXDirectMessage::messageLock();
    lock(kindLock);
    message->refreshLocally();
    // The reader walks these lists while it changes the message; they are read first, while no
    // object of this context has changed yet.
    const auto attachmentsBefore = message->attachments();
    const auto emojiBefore = message->emoji();
    if (value.is_object()) {
        message->setPendingValue(false);
        message->updateWithDictionary(value);
    }

    const std::string chatServerId = [&]() -> std::string {
        if (auto owner = std::dynamic_pointer_cast<HXGroup>(chat)) return valueOr(owner->groupId());
        if (auto owner = std::dynamic_pointer_cast<HXUser>(chat)) return valueOr(owner->userId());
        return {};
    }();
    if (chat && !chatServerId.empty()) {
        const std::string answerGuid = value.is_object() && value.contains("source_guid") && value["source_guid"].is_string()
                                           ? value["source_guid"].get<std::string>()
                                           : std::string();
        auto last = chat->lastMessage();
        const bool older = last && last != message && last->createdAt() && message->createdAt() &&
                           *message->createdAt() < *last->createdAt();
        const bool keepConversation = older && valueOr(chat->lastMessageId()) != answerGuid;
        if (!keepConversation) {
            chat->safeSetStringWithValueForKeyClearIfNil(serverIdOf(message), "lastMessageId", false);
            if (message->createdAt()) {
                chat->safeSetDateWithValueForKeyClearIfNil(message->createdAt(), "lastMessageDate", false);
            }
            const auto blurb = message->messageBlurb();
            chat->safeSetStringWithValueForKeyClearIfNil(blurb ? nlohmann::json(*blurb) : nlohmann::json(), "detail", false);
            chat->safeSetIntegerWithValueForKeyClearIfNil(0, "unreadCount", false);
            if (chat->lastMessage() != message) chat->setLastMessage(message);
        }
    }
    if (auto partner = std::dynamic_pointer_cast<HXUser>(chat)) {
        if (auto direct = std::dynamic_pointer_cast<HXDirectMessage>(message)) partner->markMessageSentAndSave(direct, false);
    }
    if (chat && chat->hasErrorsValue()) chat->setHasErrorsValue(false);
    message->setUploadImagePreviewData(nullptr);
    HXDataManager::sharedInstance().save();
    unlock(kindLock);
    DispatchQueue::main()->async([] {
        NSNotificationCenter::defaultCenter().postNotificationName(kHXSendMessageNotificationSuccess, nullptr, nlohmann::json());
    });
}

void HXSendMessageOperation::postFailureNotification(bool videoDataIsNil) {
    nlohmann::json userInfo = {{"source_guid", valueOr(message->sourceGuid())}, {"chat_id", conversationIdForMessage()}};
    if (videoDataIsNil) userInfo["video_data_is_nil"] = true;
    NSNotificationCenter::defaultCenter().postNotificationName(kHXSendMessageNotificationFailure, nullptr, userInfo);
}

bool HXSendMessageOperation::attemptRetryOrFailIfNeeded() {
    if (error) HXLog("error %s", error->description().c_str());
    const bool active = applicationIsActive();
    auto giveUp = [this] {
        message->setPendingValue(false);
        message->setFailedUploadingValue(true);
        HXDataManager::sharedInstance().save();
    };
    auto presentNotice = [this] {
        auto chat = message->chatForMessage();
        nlohmann::json userInfo;
        if (auto group = std::dynamic_pointer_cast<HXGroup>(chat); group && !valueOr(group->groupId()).empty()) {
            userInfo = {{"g", valueOr(group->groupId())}};
        } else if (auto partner = std::dynamic_pointer_cast<HXUser>(chat); partner && !valueOr(partner->userId()).empty()) {
            userInfo = {{"u", valueOr(partner->userId())}};
        } else {
            return;
        }
        HXLocalNotification notice;
        notice.alertBody = NSLocalizedString("error-sending-message") + " " + NSLocalizedString("Try again?");
        notice.alertAction = NSLocalizedString("retry-label");
        notice.hasAction = true;
        notice.userInfo = userInfo;
        std::function<void(const HXLocalNotification&)> presenter;
        {
            std::lock_guard<std::mutex> guard(classMutex);
            presenter = notificationPresenter;
        }
        if (presenter) {
            presenter(notice);
        } else {
            NSLog("%s", notice.alertBody.c_str());
        }
    };

    if (error && error->domain == kHXErrorDomain && error->code == kHXVideoDataMissingErrorCode) {
        if (active) {
            postFailureNotification(true);
        } else {
            // The text the user wrote stays: the message is failed and the user told, not deleted.
            giveUp();
            presentNotice();
        }
        return true;
    }
    if (active && error && message->uploadRetryCountValue() <= 2) {
        message->setUploadRetryCountValue(message->uploadRetryCountValue() + 1);
        message->setAttemptedAt(Date::now());
        HXDataManager::sharedInstance().save();
        // This attempt is over: the retry takes over the message's place in flight.
        releaseMessageGuid();
        spawnOperationWithFailedMessageShouldWait(message, shouldWaitOnRetry);
        return true;
    }
    if (!error) return false;
    giveUp();
    if (active) {
        postFailureNotification(false);
    } else {
        presentNotice();
    }
    return true;
}
