#pragma once
// A message of a one-to-one conversation.

#include "Classes/Model/_HXDirectMessage.h"

#include "Platform/Foundation/NSLock.h"

#include <memory>
#include <optional>
#include <string>

class HXDirectMessage : public _HXDirectMessage {
public:
    static std::string idKeyName() { return "directMessageId"; }
    // "id" to directMessageId (a number as its decimal text), then the common reader.
    void updateWithDictionary(const nlohmann::json& dictionary) override;
    // By server id (unlike the common lookup, which takes the unique id).
    static std::shared_ptr<HXDirectMessage> messageWithId(const nlohmann::json& directMessageId);
    std::string uniqueIdForMessage() const override;
    // The process-wide lock of direct-message merges (not re-entrant).
    static NSLock& messageLock();

protected:
    std::optional<std::pair<std::string, std::string>> likePathIds() const override;
};
