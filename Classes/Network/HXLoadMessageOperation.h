#pragma once
// Loads one message from the service and stores it with its group or partner: for the loading
// screen and the likes list ("groups/<group>/messages/<id>" or
// "direct_messages/<id>?other_user_id=<user>" on the v3 client).

#include "Classes/Network/HXBaseOperation.h"

#include <optional>
#include <string>

class HXLoadMessageOperation : public HXBaseOperation {
public:
    // The request path, each id from outside percent-encoded as one segment (or query value).
    static std::string pathForGroupMessage(const std::string& groupId, const std::string& messageId);
    static std::string pathForDirectMessage(const std::string& messageId, const std::string& userId);
    // Hands the operation to the v3 client with the path its ids give.
    void start();

    void performOperation() override;

    bool loadingAsFavorite = false;
    std::optional<std::string> messageId;
    std::optional<std::string> groupId;
    std::optional<std::string> userId;
};
