#include "Classes/Singletons/HXAutostartManager.h"

#include "Classes/Model/HXChat.h"
#include "Classes/Model/HXRelationship.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Network/HXBaseOperation.h"
#include "Classes/Network/HXDirectMessageIndexOperation.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXServerConfigManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Platform/CoreData/NSFetchRequest.h"
#include "Platform/CoreData/NSManagedObjectContext.h"
#include "Platform/CoreData/NSSortDescriptor.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSNotificationCenter.h"

#include <memory>
#include <mutex>

namespace {
std::mutex sharedMutex;
std::unique_ptr<HXAutostartManager>& sharedSlot() {
    static std::unique_ptr<HXAutostartManager> slot;
    return slot;
}
}  // namespace

HXAutostartManager& HXAutostartManager::sharedManager() {
    std::lock_guard<std::mutex> guard(sharedMutex);
    auto& slot = sharedSlot();
    if (!slot) slot = std::make_unique<HXAutostartManager>();
    return *slot;
}

void HXAutostartManager::resetForTesting() {
    std::lock_guard<std::mutex> guard(sharedMutex);
    sharedSlot() = std::make_unique<HXAutostartManager>();
}

bool HXAutostartManager::autoFillWanted() {
    auto& settings = HXSettingsManager::sharedSettings();
    auto user = settings.user();
    auto joinDate = user ? user->joinDate() : std::nullopt;
    auto startDate = settings.autostartDMsNewUserKillSwitchDate().value_or(Date::distantFuture());
    bool newUser = joinDate && *joinDate >= startDate;
    return newUser ? !settings.autostartDMsNewUserKillSwitch() : !settings.autostartDMsExistingUserKillSwitch();
}

void HXAutostartManager::checkNeedsAutoFillWithBlock(std::function<void(bool)> block) {
    HXServerConfigManager::updateKillSwitchesWithBlock([block] {
        bool wanted = autoFillWanted();
        if (!wanted) {
            // Rows that never got a message leave the inbox.
            HXBackgroundManager::sharedManager()->runBackgroundBlock([] {
                auto ids = HXChat::idsOfAutostartedDMs();
                if (!ids) return;
                bool changed = false;
                for (const auto& id : *ids) {
                    auto user = HXUser::userWithId(id);
                    if (!user) continue;
                    changed |= user->safeSetBooleanWithValueForKeyDefaultIfNil(user->lastMessage() != nullptr,
                                                                                "showInInbox", false);
                }
                if (changed) HXDataManager::sharedInstance().save();
            });
        }
        if (block) block(wanted);
    });
}

void HXAutostartManager::maybeAutoFillChatsWithRelationships() {
    bool relationshipsRunning = relationshipsOperationRunning && relationshipsOperationRunning();
    if (HXBaseOperation::alreadyRunning<HXDirectMessageIndexOperation>() || relationshipsRunning) {
        HXLog("delaying autofill for 1s");
        DispatchQueue::main()->after(kRetryDelay, [this] { maybeAutoFillChatsWithRelationships(); });
        return;
    }
    checkNeedsAutoFillWithBlock([this](bool wanted) {
        if (wanted) autoFillChatsWithRelationships();
    });
}

void HXAutostartManager::autoFillChatsWithRelationships() {
    HXBackgroundManager::sharedManager()->runBackgroundBlock([this] {
        auto context = HXDataManager::sharedInstance().managedObjectContext();
        std::vector<std::shared_ptr<HXRelationship>> relationships;
        if (context) {
            NSFetchRequest request(HXRelationship::kEntityName);
            request.setSortDescriptors({NSSortDescriptor("name", true)});
            if (auto rows = context->executeFetchRequest(request)) {
                for (const auto& row : *rows) {
                    if (auto relationship = std::dynamic_pointer_cast<HXRelationship>(row)) relationships.push_back(relationship);
                }
            }
        }
        const auto count = static_cast<double>(relationships.size());
        std::string detail = NSLocalizedString("Start the conversation");
        for (size_t i = 0; i < relationships.size(); ++i) {
            const auto& relationship = relationships[i];
            auto userId = relationship->userId();
            HXLog("adding %s as a chat %s", relationship->name().value_or("").c_str(), userId.value_or("").c_str());
            if (!userId || userId->empty() || !relationship->isAppUserValue()) continue;
            auto existing = HXUser::userWithId(userId);
            if (existing && existing->lastMessageDate()) continue;
            auto user = HXUser::fetchOrInsertWithId(*userId);
            if (!user) continue;
            user->setUserId(*userId);
            user->setChatId(*userId);
            user->setName(relationship->name());
            user->setAvatarUrl(relationship->avatarUrl());
            user->setDetail(detail);
            user->setChatType(std::string(kHXAutostartChatType));
            user->setShowInInboxValue(true);
            user->setHiddenValue(false);
            user->setUnreadCountValue(0);
            // Before any real message, in name order (the first name the latest).
            user->setLastMessageDate(Date::dateWithTimeIntervalSince1970(count - static_cast<double>(i)));
            HXDataManager::sharedInstance().save();
        }
        DispatchQueue::main()->async([this] {
            isLoadingAutostartDMs_ = false;
            NSNotificationCenter::defaultCenter().postNotificationName(kHXFinishedAutostart, notificationSender);
        });
    });
}

void HXAutostartManager::deleteIBeaconRandos() {
    HXBackgroundManager::sharedManager()->runBackgroundBlock([] {
        auto ids = HXChat::userIDsOfDiscoveredUsers();
        if (!ids) return;
        auto context = HXDataManager::sharedInstance().managedObjectContext();
        if (!context) return;
        bool deleted = false;
        for (const auto& id : *ids) {
            if (HXRelationship::relationshipWithUserId(id)) continue;
            if (auto user = HXUser::userWithId(id)) {
                context->deleteObject(user);
                deleted = true;
            }
        }
        if (deleted) HXDataManager::sharedInstance().save();
    });
}
