#pragma once
// Group jobs of the application task manager that several screens share: opening the new-group
// screen, adding picked people to a group on the service, and choosing, checking and creating the
// nearby-users manager. The pickers hand over relationships, group members, direct-message
// partners, mirrored phone numbers and e-mail addresses, or typed text.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class HXABEmailAddress;
class HXABPhoneNumber;
class HXGroup;
class HXMember;
class HXBluetoothProximityManager;
class HXRelationship;
class HXUser;
class UIViewController;

class HXGroupMembersManager {
public:
    using PickedItem = std::variant<std::shared_ptr<HXRelationship>, std::shared_ptr<HXMember>,
                                    std::shared_ptr<HXABPhoneNumber>, std::shared_ptr<HXABEmailAddress>,
                                    std::shared_ptr<HXUser>, std::string>;

    static constexpr double kAddMembersNoticeSeconds = 1.5;
    static constexpr double kGroupRefreshDelay = 5.0;

    static HXGroupMembersManager& sharedManager();

    void startAGroup();
    static nlohmann::json contactsAsJSONForMultipleAddForGroupId(const std::vector<PickedItem>& items,
                                                                 const std::string& groupId);
    // On the main thread. The picker is dismissed when the service accepts the members.
    void addMembersToGroupForContactSelector(const std::vector<PickedItem>& items, const std::shared_ptr<HXGroup>& group,
                                             const std::shared_ptr<UIViewController>& contactSelector);

    // The error of a failed check: the domain "HXApplicationTaskManager", a code and its text.
    struct ProximityError {
        std::string domain;
        int code = 0;
        std::string localizedDescription;
    };
    static bool sanityCheckAppInfoForProximityTypeError(const nlohmann::json& infoDictionary, std::int64_t kind,
                                                        std::optional<ProximityError>* error);
    // The stored manager, made on first use for `bluetoothProximityType` when the main bundle's
    // information passes the check; none (and nothing stored) otherwise.
    std::shared_ptr<HXBluetoothProximityManager> bluetoothProximityManager();
    std::int64_t bluetoothProximityType() const { return bluetoothProximityType_; }
    void setBluetoothProximityType(std::int64_t kind) { bluetoothProximityType_ = kind; }

    // What these jobs ask of the screens and the task manager (wired by them): the new-group
    // screen, the contact upload, and the refresh of one group from the service.
    std::function<void()> showNewGroupView;
    std::function<void()> syncContactsToServer;
    std::function<void(const std::string& groupId)> updateGroup;
    // The information dictionary the check reads (the main bundle's unless set).
    std::function<nlohmann::json()> infoDictionary;

    static void resetForTesting();

private:
    std::mutex mutex_;
    std::shared_ptr<HXBluetoothProximityManager> proximityManager_;
    std::int64_t bluetoothProximityType_ = 2;
};
