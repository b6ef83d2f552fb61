#pragma once
// What the user is composing in a conversation, without its view: the text with its pack-emoji
// placements, the picked photo or video (whose upload starts through the upload registry as soon
// as it is picked), a location, a media-search result and a pasted GIF. The send pipeline reads
// it when the user taps send and clears it after the send.

#include "Classes/Network/HXUploadImageOperation.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// One pack emoji placed in the composed text (the text holds U+FFFD at its character index).
struct HXEmojiPlacement {
    std::string packId;
    std::int16_t emojiIndex = 0;
    std::int16_t characterIndex = 0;
    bool operator==(const HXEmojiPlacement&) const = default;
};

struct HXCoordinate {
    double latitude = 0;
    double longitude = 0;
};

class HXComposedMessage {
public:
    // ---- what the send reads ----
    // The text without the white space around it; emoji placeholders are kept.
    std::string messageText() const;
    bool hasImage() const { return !imageUUID_.empty() && videoUUID_.empty(); }
    bool hasVideo() const { return !videoUUID_.empty() && !videoPath_.empty(); }
    bool hasLocation() const { return location_.has_value(); }
    bool hasMedia() const { return mediaURL_.has_value(); }
    bool hasPastedGIF() const { return !pastedImage_.empty() && pastedGifImageURL_.has_value(); }
    std::string pastedGifImageURL() const { return pastedGifImageURL_.value_or(""); }
    std::string mediaURL() const { return mediaURL_.value_or(""); }
    const std::string& imageUUID() const { return imageUUID_; }
    const std::string& videoUUID() const { return videoUUID_; }
    const std::string& videoPath() const { return videoPath_; }
    // The photo picked, while there is one.
    HXUploadImageObject imageObject() const { return hasImage() ? imageObject_ : HXUploadImageObject{}; }
    // 0, 0 without a location.
    HXCoordinate messageCoordinate() const { return location_ ? location_->coordinate : HXCoordinate{}; }
    std::string messageVenueName() const { return location_ ? location_->venueName : std::string(); }
    const std::vector<HXEmojiPlacement>& emoji() const { return emoji_; }
    // Anything to send at all (the send button's state).
    bool hasContent() const;
    bool isSendButtonEnabled() const { return sendButtonEnabled_; }

    // Empties everything the send took, then re-evaluates the send button.
    void clearContentAfterSend();

    // ---- what the user does ----
    void setText(std::string text, std::vector<HXEmojiPlacement> emoji = {});
    const std::string& text() const { return text_; }
    // Picks a photo: its upload starts at once; a photo picked before is cancelled.
    void selectImageObject(HXUploadImageObject object);
    void selectImageObjectWithUUID(HXUploadImageObject object, std::string uuid);
    void removeImage();
    // Attaches a video for the conversation: its upload starts at once.
    void selectVideoAtPath(const std::string& path, const std::string& conversationId);
    void selectVideoWithUUID(std::string uuid, std::string path);
    void removeVideo();
    void setLocation(HXCoordinate coordinate, std::string venueName);
    void removeLocation();
    void setMediaURL(std::optional<std::string> url);
    // A pasted image and, when it is a GIF from the web, its address.
    void setPastedImage(std::string imageBytes, std::optional<std::string> gifURL);

    // Called whenever the send button's state may have changed.
    void setSendButtonObserver(std::function<void(bool enabled)> observer) { sendButtonObserver_ = std::move(observer); }
    // Called when the send has emptied the content (the composer view follows).
    void setClearObserver(std::function<void()> observer) { clearObserver_ = std::move(observer); }

private:
    struct Location {
        HXCoordinate coordinate;
        std::string venueName;
    };
    void updateSendButton();

    std::string text_;
    std::vector<HXEmojiPlacement> emoji_;
    std::string imageUUID_;
    HXUploadImageObject imageObject_;
    std::string videoUUID_;
    std::string videoPath_;
    std::optional<Location> location_;
    std::optional<std::string> mediaURL_;
    std::string pastedImage_;
    std::optional<std::string> pastedGifImageURL_;
    bool sendButtonEnabled_ = false;
    std::function<void(bool)> sendButtonObserver_;
    std::function<void()> clearObserver_;
};
