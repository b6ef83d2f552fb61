/*
 * Compares the stored groups with the group ids in the service's conversation list and removes
 * those not listed. The ids are gathered from the payload first, then one fetch finds the stored
 * groups outside that set. A group with unsent messages is hidden, the others are deleted, and a
 * single save at the end writes both outcomes. If one of the groups is on screen, the main queue
 * clears the open chat and tells the user.
 */
#include "Classes/Network/HXDeleteInvalidGroupsOperation.h"

#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXLine.h"
#include "Classes/Network/HXDeleteOldMessagesOperation.h"
#include "Classes/Network/HXOperationHandlers.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Classes/Views/HXAlertView.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Platform/CoreData/NSFetchRequest.h"
#include "Platform/CoreData/NSManagedObjectContext.h"
#include "Platform/CoreData/NSPredicate.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/UIKit/UIColor.h"

void HXDeleteInvalidGroupsOperation::performOperation() {
    const nlohmann::json* list = nullptr;
    if (payloadToProcess.is_object()) {
        auto response = payloadToProcess.find("response");
        if (response != payloadToProcess.end() && response->is_object()) {
            auto conversations = response->find("conversations");
            if (conversations != response->end() && conversations->is_array()) list = &*conversations;
        }
    }
    HXLog("number of conversations: %d", list ? static_cast<int>(list->size()) : 0);
    // This guard must stay ahead of the fetch: with no ids, the NOT IN predicate below would match
    // the stored groups wholesale, and a failed answer would empty the store.
    if (list == nullptr || list->empty()) return;

    std::vector<CDValue> validIds;
    for (const auto& entry : *list) {
        if (!entry.is_object()) continue;
        auto type = entry.find("type");
        auto id = entry.find("id");
        // Other conversation types share this list and are passed over. A list of group 7, a
        // direct conversation 9 and group 12 gives the ids 7 and 12.
        if (type == entry.end() || !type->is_string() || *type != "group" || id == entry.end()) continue;
        if (auto text = HXBaseManagedObject::idString(*id)) validIds.emplace_back(*text);
    }
    HXLog("number of groups ids: %d", static_cast<int>(validIds.size()));

    auto context = HXDataManager::sharedInstance().managedObjectContext();
    if (!context) return;
    NSFetchRequest request(HXGroup::kEntityName);
    request.setPredicate(NSPredicate::predicateWithFormatArgs("NOT (groupId IN %@)", CDValue(validIds)));
    auto groupsToKill = context->executeFetchRequest(request);
    HXLog("number of groupsToKill: %d", groupsToKill ? static_cast<int>(groupsToKill->size()) : 0);
    if (!groupsToKill || groupsToKill->empty()) return;

    bool noticeGiven = false;
    for (const auto& object : *groupsToKill) {
        auto group = std::dynamic_pointer_cast<HXGroup>(object);
        // The flag limits a run to one notice. The block captures nothing, so it does not depend
        // on the group object, which may already be deleted when the main queue gets to it.
        if (group && group->isGroupShowing() && !noticeGiven) {
            noticeGiven = true;
            DispatchQueue::main()->async([] {
                HXViewManager::sharedManager().clearLastChat();
                HXOperationHandlers::removedFromOpenGroup();
                auto red = UIColor::colorWithRedGreenBlueAlpha(0.847, 0.051, 0.106, 1.0);
                auto icon = UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor("deleteNoCircle.pdf",
                                                                                          CGSizeMake(41, 41), red);
                HXAlertView::showAlertMessageWithImageAndHideAfter(NSLocalizedString("removed-from-group-blurb"), icon,
                                                                   2.0);
            });
        }
        // A group holding messages of this user that never reached the service (pending or
        // failed) is hidden instead of deleted, so their texts stay recoverable (the unhide
        // repair shows it again); a later run deletes it once none is left.
        bool holdsUnsent = false;
        if (group) {
            for (const auto& line : group->sortedLines()) {
                // Uses the same test as the pruning operation, so the two agree on what counts as
                // unsent. One such message is enough to keep the group.
                if (!HXDeleteOldMessagesOperation::mayDeleteMessage(line->pendingValue(), line->failedUploadingValue())) {
                    holdsUnsent = true;
                    break;
                }
            }
        }
        if (holdsUnsent) {
            group->setHiddenValue(true);
            group->setShowInInboxValue(false);
            continue;
        }
        // Deletes through object rather than group, because group is null when the cast fails.
        context->deleteObject(object);
    }
    HXDataManager::sharedInstance().save();
}
