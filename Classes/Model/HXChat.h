#pragma once
// One conversation row of the inbox, whether a group or a direct conversation with another
// user: the attributes every conversation has, the tests that tell the kinds and the signed-in
// user's standing apart, and three class queries.

#include "Classes/Model/_HXChat.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class HXChat : public _HXChat {
public:
    // The distinct partner ids of the rows the program started by itself for contacts.
    static std::optional<std::vector<std::string>> idsOfAutostartedDMs();
    // The distinct partner ids of the rows found through a nearby beacon.
    static std::optional<std::vector<std::string>> userIDsOfDiscoveredUsers();
    // The conversation of either kind with that chatId; none at once for a missing id.
    static std::shared_ptr<HXChat> chatWithId(const std::optional<std::string>& chatId);

    bool isDirectMessage() const;
    bool isOpenGroup() const;
    bool isPrivateGroup() const;
    bool isGroup() const;
    bool isConfirmedGroup() const;
    bool isInvitedGroup() const;
    bool isMutedGroup() const;
    bool isGroupInOfficeMode() const;
    bool hasMessages() const;

protected:
    static std::optional<std::vector<std::string>> distinctUserIdsWhere(const std::string& format, const CDValue& value);
};
