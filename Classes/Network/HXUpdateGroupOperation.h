#pragma once
// Refreshes one group from the service ("groups/<id>" on the v3 client). A group the user is no
// longer in answers 404: the operation fails with "Group not found".

#include "Classes/Network/HXBaseOperation.h"

#include <optional>
#include <string>

inline constexpr const char* kHXGroupNotFound = "Group not found";

class HXUpdateGroupOperation : public HXBaseOperation {
public:
    // "groups/<id>", the id percent-encoded as one path segment.
    static std::string pathForGroupId(const std::string& groupId);
    // Makes the operation and hands it to the v3 client.
    static std::shared_ptr<HXUpdateGroupOperation> spawnForGroupIdWithDelegate(
        const std::string& groupId, std::weak_ptr<HXBaseOperationDelegate> delegate);

    void performOperation() override;
    bool groupNotFound() const { return failureDescription && *failureDescription == kHXGroupNotFound; }

    std::optional<std::string> groupId;
};
