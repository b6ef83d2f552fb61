#pragma once
// A direct conversation, keyed by the other user (the partner): the conversation row plus the
// partner's id, whether the partner uses the app or was found by a nearby beacon, the read
// receipts both ways and the conversation's messages.

#include "Classes/Model/_HXUser.h"

#include "Platform/Foundation/NSLock.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class HXDirectMessage;

inline constexpr const char* kHXUnreadCountChanged = "kHXUnreadCountChanged";

class HXUser : public _HXUser {
public:
    static NSLock& userLock();
    static std::shared_ptr<HXUser> userWithId(const std::optional<std::string>& userId);
    static std::shared_ptr<HXUser> userWithMessagesById(const std::optional<std::string>& userId);
    void updateWithDictionary(const nlohmann::json& dictionary) override;

    std::shared_ptr<HXDirectMessage> firstMessage() const;
    // Always worked out from the messages (it stands in for the stored last-message link).
    std::shared_ptr<HXDirectMessage> lastMessage() const;
    std::vector<std::shared_ptr<HXDirectMessage>> unreadMessages() const;
    std::vector<std::shared_ptr<HXDirectMessage>> sortedMessages() const;
    std::shared_ptr<HXDirectMessage> lastMessageByOtherUser() const;
    std::shared_ptr<HXDirectMessage> lastMessageByThisUser() const;
    std::shared_ptr<HXDirectMessage> lastTrustedMessage() const;
    std::shared_ptr<HXDirectMessage> typingEventMessage() const;
    std::int32_t lookupNumberOfUnreadMessages() const;
    bool isUserShowing() const;
    void markAllMessagesRead();
    void markMessageReadWithIdAndDate(const std::string& messageId, const std::optional<Date>& date);
    void markMessageSentAndSave(const std::shared_ptr<HXDirectMessage>& message, bool save);
    std::optional<std::string> chatIdWithDelimiter(const std::string& delimiter) const;
    std::optional<std::string> serverChatId() const { return chatIdWithDelimiter("+"); }
    std::optional<std::string> serverChatIdForPushServer() const { return chatIdWithDelimiter("_"); }

private:
    std::shared_ptr<HXDirectMessage> newestWhere(const std::shared_ptr<NSPredicate>& predicate, bool newest) const;
};
