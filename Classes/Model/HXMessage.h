#pragma once
// A stored message of either kind (a group line or a direct message): its text and sender, the
// server and client ids, times, likes, attachments and emoji placements and the send fields. It
// reads the service's message JSON, finds itself by client guid, unique id or upload id, and
// builds what the screens show of it: the chat text, the timestamp, the like count, the
// attributed texts with links and room for pack emoji, and the spoken text.

#include "Classes/Model/_HXMessage.h"

#include "Platform/Foundation/NSRange.h"
#include "Platform/Text/NSAttributedString.h"
#include "Platform/Text/NSParagraphStyle.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class HXAttachment;
class HXChat;
class HXEmoji;
class HXRelationship;

inline constexpr const char* kHXEventFavoriteEvent = "kHXEventFavoriteEvent";

class HXMessage : public _HXMessage {
public:
    // The most emoji rows one message keeps; a longer charmap is cut there.
    static constexpr std::size_t kMaximumEmojiPerMessage = 256;

    // Hosts the reader recognises: the service's own domain (image sizes in its addresses) and
    // the address prefix of its video store (cut from the text of a video message).
    struct Settings {
        std::string serviceDomain = "huxlo.com";
        std::string videoStorePrefix = "https://videos.huxlo.com/";
    };
    static Settings settings();
    static void setSettings(const Settings& settings);

    static void resetPreferredFonts();
    static std::shared_ptr<HXMessage> messageWithSourceGuid(const nlohmann::json& sourceGuid);
    // By unique id ("line42", "message42"), not by server id.
    static std::shared_ptr<HXMessage> messageWithId(const nlohmann::json& referenceId);
    static std::shared_ptr<HXMessage> messageWithUploadMediaUUID(const nlohmann::json& uuid);
    static std::string newGuid();
    static std::string localGuid();

    void updateWithDictionary(const nlohmann::json& dictionary) override;
    void cleanStuff();
    virtual std::string uniqueIdForMessage() const;

    std::optional<std::string> largePhotoUrl() const;
    std::optional<std::string> previewPhotoUrl();
    void updateFavoriteString();
    void updateChatText();
    NSMutableAttributedString attributedChatTextForSize(bool forSize);
    NSMutableAttributedString attributedChatText() { return attributedChatTextForSize(false); }
    void updateAttributedChatStringWithEmoji(NSMutableAttributedString& text);
    std::vector<std::shared_ptr<HXEmoji>> sortedEmoji() const;
    NSMutableAttributedString messageDetailAttributedString();
    std::string messageAccessibilityString() const;
    void updateTimestamp();

    bool isPhotoPost() const;
    bool isVimeoPost() const;
    bool isVinePost() const;
    bool isYoutubePost() const;
    bool isWorldStarPost() const;
    bool isTwitterPost() const;
    bool isWebVideoPost() const;
    bool isPhotoLink() const;
    bool isGeneralLink() const;
    bool isDeviceUser();
    bool hasUndeliverableRecipients() const;
    bool isAutokickSystemMessage() const;
    bool hasText() const;
    std::optional<std::string> messageBlurb() const;
    std::shared_ptr<HXChat> chatForMessage() const;
    void updateFavoriteStatusOnServer();
    void setFavoriteAndSave(bool favorite, bool save);

    std::shared_ptr<HXAttachment> locationAttachment();
    std::shared_ptr<HXAttachment> imageAttachment();
    std::shared_ptr<HXAttachment> videoAttachment();

    void initWithEntityInsertIntoManagedObjectContext(const NSEntityDescription* entity, NSManagedObjectContext* context) override;
    void awakeFromSnapshotEvents(unsigned flags) override;
    void didChangeValueForKey(const std::string& key) override;

    const std::optional<NSMutableAttributedString>& cachedAttributedString() const { return cachedAttributedString_; }
    void setCachedAttributedString(std::optional<NSMutableAttributedString> text) { cachedAttributedString_ = std::move(text); }
    NSRange locationRange() const { return locationRange_; }
    std::shared_ptr<HXRelationship> relationship() const { return relationship_.lock(); }
    void setRelationship(const std::shared_ptr<HXRelationship>& relationship) { relationship_ = relationship; }

protected:
    // The conversation id and server id a like request names; none for a kind that has none.
    virtual std::optional<std::pair<std::string, std::string>> likePathIds() const { return std::nullopt; }

private:
    bool isGroupMessage() const;
    bool isDirectMessageKind() const;
    void readEmoji(const nlohmann::json& emojiAttachment);
    void detectLinks(NSMutableAttributedString& text, NSUInteger from, bool skipVenue);
    std::shared_ptr<HXAttachment> findAttachment(bool (*test)(const HXAttachment&));
    void applyFavorite(bool favorite);

    int systemMessageType_ = 0;
    std::optional<std::string> previewPhotoUrl_;
    int isDeviceUser_ = 0;
    NSRange locationRange_{0, 0};
    std::optional<NSParagraphStyle> paragraphStyle_;
    std::optional<NSParagraphStyle> firstCharParagraphStyle_;
    std::shared_ptr<HXAttachment> locationAttachment_;
    std::shared_ptr<HXAttachment> imageAttachment_;
    std::shared_ptr<HXAttachment> videoAttachment_;
    std::optional<NSMutableAttributedString> cachedAttributedString_;
    std::weak_ptr<HXRelationship> relationship_;
};
