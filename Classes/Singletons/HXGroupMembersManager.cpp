#include "Classes/Singletons/HXGroupMembersManager.h"

#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HXABContact.h"
#include "Classes/Model/HXABEmailAddress.h"
#include "Classes/Model/HXABPhoneNumber.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXMember.h"
#include "Classes/Model/HXRelationship.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Singletons/HXBeaconProximityManager.h"
#include "Classes/Singletons/HXCoreBluetoothProximityManager.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXTracker.h"
#include "Classes/Views/HXAlertView.h"
#include "Classes/Views/UIViewController+HXAdditions.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSUUID.h"
#include "Platform/Foundation/PercentEncoding.h"
#include "Platform/Net/URLEncoding.h"
#include "Platform/UIKit/UIViewController.h"

#include <algorithm>

namespace {
std::mutex sharedMutex;
std::unique_ptr<HXGroupMembersManager>& sharedSlot() {
    static std::unique_ptr<HXGroupMembersManager> slot;
    return slot;
}

std::string text(const std::optional<std::string>& value) { return value.value_or(std::string()); }

std::string uuidText() { return NSUUID::UUID().UUIDString(); }

// Fills "%@" slots of a localised format in order.
std::string fill(std::string format, const std::string& value) {
    auto at = format.find("%@");
    if (at != std::string::npos) format.replace(at, 2, value);
    return format;
}

bool hasMode(const nlohmann::json& modes, const char* mode) {
    if (!modes.is_array()) return false;
    return std::any_of(modes.begin(), modes.end(), [&](const nlohmann::json& m) { return m.is_string() && m == mode; });
}
}  // namespace

HXGroupMembersManager& HXGroupMembersManager::sharedManager() {
    std::lock_guard<std::mutex> guard(sharedMutex);
    auto& slot = sharedSlot();
    if (!slot) slot = std::make_unique<HXGroupMembersManager>();
    return *slot;
}

void HXGroupMembersManager::resetForTesting() {
    std::lock_guard<std::mutex> guard(sharedMutex);
    sharedSlot() = std::make_unique<HXGroupMembersManager>();
}

void HXGroupMembersManager::startAGroup() {
    HXTracker::logEvent("Tap_Start_Group");
    if (showNewGroupView) showNewGroupView();
}

nlohmann::json HXGroupMembersManager::contactsAsJSONForMultipleAddForGroupId(const std::vector<PickedItem>& items,
                                                                            const std::string& groupId) {
    nlohmann::json members = nlohmann::json::array();
    for (const auto& item : items) {
        std::string name, userId, phone, email, guid;
        if (auto* relationship = std::get_if<std::shared_ptr<HXRelationship>>(&item)) {
            if (!*relationship) continue;
            auto contact = (*relationship)->contact();
            name = contact ? text(contact->fullName()) : text((*relationship)->name());
            userId = text((*relationship)->userId());
        } else if (auto* member = std::get_if<std::shared_ptr<HXMember>>(&item)) {
            if (!*member) continue;
            name = text((*member)->name());
            userId = text((*member)->globalUserId());
        } else if (auto* number = std::get_if<std::shared_ptr<HXABPhoneNumber>>(&item)) {
            if (!*number) continue;
            if (auto contact = (*number)->contact()) name = text(contact->fullName());
            phone = text((*number)->phoneNumber());
            if (text((*number)->addUserGuid()).empty()) {
                (*number)->setAddUserGuid(uuidText());
                HXDataManager::sharedInstance().save();
            }
            guid = groupId + ":" + text((*number)->addUserGuid());
        } else if (auto* address = std::get_if<std::shared_ptr<HXABEmailAddress>>(&item)) {
            if (!*address) continue;
            if (auto contact = (*address)->contact()) name = text(contact->fullName());
            email = text((*address)->emailAddress());
        } else if (auto* user = std::get_if<std::shared_ptr<HXUser>>(&item)) {
            if (!*user) continue;
            name = text((*user)->name());
            userId = text((*user)->userId());
        } else if (auto* typed = std::get_if<std::string>(&item)) {
            if (NSStringHXAdditions::isValidEmailAddress(*typed)) {
                email = *typed;
            } else if (NSStringHXAdditions::isValidPhoneNumber(*typed)) {
                phone = *typed;
            }
            // A number or address typed by hand goes under what was typed, so it is not lost.
            if (!email.empty() || !phone.empty()) name = *typed;
        }
        if (guid.empty()) guid = groupId + ":" + uuidText();
        if (name.empty() || (userId.empty() && phone.empty() && email.empty())) continue;
        nlohmann::json object = {{"nickname", name}, {"guid", guid}};
        if (!userId.empty()) object["user_id"] = userId;
        if (!phone.empty()) object["phone_number"] = phone;
        if (!email.empty()) object["email"] = email;
        members.push_back(std::move(object));
    }
    return {{"members", members}};
}

void HXGroupMembersManager::addMembersToGroupForContactSelector(const std::vector<PickedItem>& items,
                                                                const std::shared_ptr<HXGroup>& group,
                                                                const std::shared_ptr<UIViewController>& contactSelector) {
    if (!group) return;
    bool anyNumber = false;
    for (const auto& item : items) {
        if (auto* number = std::get_if<std::shared_ptr<HXABPhoneNumber>>(&item); number && *number) {
            (*number)->setSyncGUID(uuidText());
            (*number)->setHasNotifiedServerAboutContact(false);
            anyNumber = true;
        }
    }
    HXDataManager::sharedInstance().save();
    if (anyNumber && syncContactsToServer) syncContactsToServer();

    std::string groupId = text(group->groupId());
    std::string groupName = text(group->name());
    auto body = contactsAsJSONForMultipleAddForGroupId(items, groupId);
    if (body["members"].empty()) {
        // Nobody the service could add: nothing is sent and nothing is reported as added.
        HXLog("no members to add to group %s", groupId.c_str());
        DispatchQueue::main()->async([groupName] {
            if (auto box = HXAlertView::showWorkingMessage(fill(NSLocalizedString("add-members-message"), groupName))) {
                box->replaceWithFailMessageAndHideAfter(fill(NSLocalizedString("add-members-failure-message"), groupName),
                                                        kAddMembersNoticeSeconds);
            }
        });
        return;
    }
    group->setAddingMembers(true);
    HXTracker::logEventWithGroupAndParameters("Confirm_Members", group, std::nullopt);
    auto box = HXAlertView::showWorkingMessage(fill(NSLocalizedString("add-members-message"), groupName));
    std::weak_ptr<UIViewController> selector = contactSelector;
    auto refresh = updateGroup;
    auto succeeded = [box, selector, groupId, groupName, refresh] {
        DispatchQueue::main()->async([box, selector, groupId, groupName, refresh] {
            if (auto picker = selector.lock()) UIViewControllerHXAdditions::dismissAnimated(*picker);
            if (box) {
                box->replaceWithSuccessMessageAndHideAfter(
                    fill(NSLocalizedString("add-members-success-message"), groupName), kAddMembersNoticeSeconds);
            }
            DispatchQueue::main()->after(kGroupRefreshDelay, [refresh, groupId] {
                if (refresh) refresh(groupId);
            });
        });
    };
    HXAPIClient::sharedV3Client().postPathWithBodySuccessFailure(
        "groups/" + PercentEncoding::encodePathSegment(groupId) + "/members/add", body,
        [succeeded](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json&) { succeeded(); },
        [succeeded, box, groupName](const std::shared_ptr<Net::HTTPTask>& operation, const Net::NetError& error) {
            int status = operation && operation->statusCode() ? operation->statusCode() : error.statusCode;
            if (status == 202) {
                succeeded();
                return;
            }
            HXLog("failed adding members(%d): %s\n%s", status,
                  operation ? Net::URLEncoding::redactedForLogging(operation->request().url).c_str() : "",
                  error.localizedDescription.c_str());
            DispatchQueue::main()->async([box, groupName] {
                if (box) {
                    box->replaceWithFailMessageAndHideAfter(
                        fill(NSLocalizedString("add-members-failure-message"), groupName), kAddMembersNoticeSeconds);
                }
            });
        });
}

bool HXGroupMembersManager::sanityCheckAppInfoForProximityTypeError(const nlohmann::json& infoDictionary,
                                                                    std::int64_t kind,
                                                                    std::optional<ProximityError>* error) {
    nlohmann::json modes = infoDictionary.is_object() && infoDictionary.contains("UIBackgroundModes")
                               ? infoDictionary["UIBackgroundModes"]
                               : nlohmann::json::array();
    bool central = hasMode(modes, "bluetooth-central");
    bool peripheral = hasMode(modes, "bluetooth-peripheral");
    auto fail = [error](int code, const char* description) {
        if (error) *error = ProximityError{"HXApplicationTaskManager", code, description};
        return false;
    };
    switch (kind) {
        case 0:
            HXLog("WARNING - no bluetooth proximity specifed. set -[HXApplicationTaskManager bluetoothProximityType]");
            if (central || peripheral) {
                return fail(333, "no bluetooth proximity specified, should NOT use bluetooth-central or bluetooth-peripheral");
            }
            return true;
        case 1:
            if (!(central && peripheral)) {
                return fail(111, "core bluetooth tracking should have bluetooth-central, bluetooth-peripheral");
            }
            return true;
        case 2:
            if (!infoDictionary.is_object() || !infoDictionary.contains("NSLocationUsageDescription")) {
                HXLog("WARNING - should probably tell users why we want to track their location");
            }
            if (!(peripheral && !central)) {
                return fail(222, "beacon tracking should NOT have bluetooth-central, just bluetooth-peripipheral");
            }
            return true;
        default:
            return false;
    }
}

std::shared_ptr<HXBluetoothProximityManager> HXGroupMembersManager::bluetoothProximityManager() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (proximityManager_) return proximityManager_;
    auto info = infoDictionary ? infoDictionary() : NSBundle::mainBundle().infoDictionary();
    std::optional<ProximityError> error;
    if (!sanityCheckAppInfoForProximityTypeError(info, bluetoothProximityType_, &error)) return nullptr;
    if (bluetoothProximityType_ == 1) {
        proximityManager_ = std::make_shared<HXCoreBluetoothProximityManager>();
    } else if (bluetoothProximityType_ == 2) {
        proximityManager_ = std::make_shared<HXBeaconProximityManager>();
    }
    return proximityManager_;
}
