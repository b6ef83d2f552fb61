#include "Classes/Controllers/Chat/HXComposedMessage.h"

#include "Classes/Network/HXMediaUploader.h"

namespace {

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::string HXComposedMessage::messageText() const {
    std::size_t begin = 0;
    std::size_t end = text_.size();
    while (begin < end && isSpace(static_cast<unsigned char>(text_[begin]))) ++begin;
    while (end > begin && isSpace(static_cast<unsigned char>(text_[end - 1]))) --end;
    return text_.substr(begin, end - begin);
}

bool HXComposedMessage::hasContent() const {
    return !messageText().empty() || hasImage() || hasLocation() || hasVideo() || hasMedia() || hasPastedGIF();
}

void HXComposedMessage::updateSendButton() {
    const bool enabled = hasContent();
    sendButtonEnabled_ = enabled;
    if (sendButtonObserver_) sendButtonObserver_(enabled);
}

void HXComposedMessage::clearContentAfterSend() {
    text_.clear();
    emoji_.clear();
    imageUUID_.clear();
    imageObject_ = std::monostate{};
    videoUUID_.clear();
    videoPath_.clear();
    location_.reset();
    mediaURL_.reset();
    pastedImage_.clear();
    pastedGifImageURL_.reset();
    updateSendButton();
    if (auto observer = clearObserver_) observer();
}

void HXComposedMessage::setText(std::string text, std::vector<HXEmojiPlacement> emoji) {
    text_ = std::move(text);
    emoji_ = std::move(emoji);
    updateSendButton();
}

void HXComposedMessage::selectImageObject(HXUploadImageObject object) {
    auto uploader = HXMediaUploader::sharedUploader();
    std::string uuid = uploader->uploadImageObject(object);
    selectImageObjectWithUUID(std::move(object), std::move(uuid));
}

void HXComposedMessage::selectImageObjectWithUUID(HXUploadImageObject object, std::string uuid) {
    if (!imageUUID_.empty() && imageUUID_ != uuid) HXMediaUploader::sharedUploader()->cancelUploadForUUID(imageUUID_);
    imageObject_ = std::move(object);
    imageUUID_ = std::move(uuid);
    updateSendButton();
}

void HXComposedMessage::removeImage() {
    if (!imageUUID_.empty()) HXMediaUploader::sharedUploader()->cancelUploadForUUID(imageUUID_);
    imageUUID_.clear();
    imageObject_ = std::monostate{};
    updateSendButton();
}

void HXComposedMessage::selectVideoAtPath(const std::string& path, const std::string& conversationId) {
    std::string uuid = HXMediaUploader::sharedUploader()->uploadVideoAtPathWithConversationId(path, conversationId);
    selectVideoWithUUID(std::move(uuid), path);
}

void HXComposedMessage::selectVideoWithUUID(std::string uuid, std::string path) {
    if (!videoUUID_.empty() && videoUUID_ != uuid) HXMediaUploader::sharedUploader()->cancelUploadForUUID(videoUUID_);
    videoUUID_ = std::move(uuid);
    videoPath_ = std::move(path);
    updateSendButton();
}

void HXComposedMessage::removeVideo() {
    if (!videoUUID_.empty()) HXMediaUploader::sharedUploader()->cancelUploadForUUID(videoUUID_);
    videoUUID_.clear();
    videoPath_.clear();
    updateSendButton();
}

void HXComposedMessage::setLocation(HXCoordinate coordinate, std::string venueName) {
    location_ = Location{coordinate, std::move(venueName)};
    updateSendButton();
}

void HXComposedMessage::removeLocation() {
    location_.reset();
    updateSendButton();
}

void HXComposedMessage::setMediaURL(std::optional<std::string> url) {
    mediaURL_ = std::move(url);
    updateSendButton();
}

void HXComposedMessage::setPastedImage(std::string imageBytes, std::optional<std::string> gifURL) {
    pastedImage_ = std::move(imageBytes);
    pastedGifImageURL_ = std::move(gifURL);
    updateSendButton();
}
