#pragma once
// Refreshes one direct-message partner from the service ("users/<id>" on the main client). A
// failed request changes nothing.

#include "Classes/Network/HXBaseOperation.h"

#include <optional>
#include <string>

class HXUpdateUserOperation : public HXBaseOperation {
public:
    // "users/<id>", the id percent-encoded as one path segment.
    static std::string pathForUserId(const std::string& userId);
    static std::shared_ptr<HXUpdateUserOperation> spawnForUserIdWithDelegate(
        const std::string& userId, std::weak_ptr<HXBaseOperationDelegate> delegate);

    void performOperation() override;

    bool forceShowInInbox = false;
    std::optional<std::string> userId;
};
