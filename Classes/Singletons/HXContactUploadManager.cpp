#include "Classes/Singletons/HXContactUploadManager.h"

#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HXABContact.h"
#include "Classes/Model/HXABEmailAddress.h"
#include "Classes/Model/HXABPhoneNumber.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Model/HXChat.h"
#include "Classes/Network/HXDirectMessageIndexOperation.h"
#include "Classes/Network/HXGroupsIndexOperation.h"
#include "Classes/Network/HXUpdateLocalAddressBookOperation.h"
#include "Classes/Network/HXUpdateRelationshipsOperation.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Classes/Singletons/HXAddressBookManager.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Singletons/HXTracker.h"
#include "Classes/Views/HXAlertView.h"
#include "Platform/CoreData/NSFetchRequest.h"
#include "Platform/CoreData/NSManagedObjectContext.h"
#include "Platform/CoreData/NSPredicate.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/PercentEncoding.h"

#include <mutex>

namespace {
std::mutex sharedMutex;
std::unique_ptr<HXContactUploadManager>& sharedSlot() {
    static std::unique_ptr<HXContactUploadManager> slot;
    return slot;
}

std::vector<std::shared_ptr<HXABPhoneNumber>> numbersToUpload(bool all) {
    std::vector<std::shared_ptr<HXABPhoneNumber>> out;
    auto context = HXDataManager::sharedInstance().managedObjectContext();
    if (!context) return out;
    NSFetchRequest request(HXABPhoneNumber::kEntityName);
    if (!all) request.setPredicate(NSPredicate::predicateWithFormat("notifiedServerAboutContact == 0", {}));
    request.setRelationshipKeyPathsForPrefetching({"contact"});
    if (auto rows = context->executeFetchRequest(request)) {
        for (const auto& row : *rows) {
            if (auto number = std::dynamic_pointer_cast<HXABPhoneNumber>(row)) out.push_back(number);
        }
    }
    return out;
}

std::optional<std::string> batchIdOf(const nlohmann::json& answer) {
    if (!answer.is_object() || !answer.contains("response") || !answer["response"].is_object()) return std::nullopt;
    const auto& response = answer["response"];
    if (!response.contains("batch_id")) return std::nullopt;
    const auto& id = response["batch_id"];
    if (id.is_string() && !id.get<std::string>().empty()) return id.get<std::string>();
    if (id.is_number_integer()) return std::to_string(id.get<std::int64_t>());
    return std::nullopt;
}
}  // namespace

HXContactUploadManager& HXContactUploadManager::sharedManager() {
    std::lock_guard<std::mutex> guard(sharedMutex);
    auto& slot = sharedSlot();
    if (!slot) slot = std::make_unique<HXContactUploadManager>();
    return *slot;
}

void HXContactUploadManager::resetForTesting() {
    std::lock_guard<std::mutex> guard(sharedMutex);
    sharedSlot() = std::make_unique<HXContactUploadManager>();
}

std::size_t HXContactUploadManager::batchCountForObjects(std::size_t count) {
    return count / kBatchSize + (count % kBatchSize ? 1 : 0);
}

std::size_t HXContactUploadManager::batchSizeForObjectsAtIndex(std::size_t count, std::size_t index) {
    std::size_t start = index * kBatchSize;
    if (start >= count) return 0;
    return std::min(kBatchSize, count - start);
}

nlohmann::json HXContactUploadManager::contactJSONForPhoneNumber(const std::shared_ptr<HXABPhoneNumber>& number) {
    nlohmann::json object = nlohmann::json::object();
    if (auto contact = number->contact()) {
        if (auto name = contact->fullName(); name && !name->empty()) object["name"] = *name;
    }
    if (auto raw = number->rawPhoneNumber(); raw && !raw->empty()) {
        object["phone_number"] = *raw;
    } else {
        auto plain = number->phoneNumber().value_or("");
        object["phone_number"] = NSStringHXAdditions::normalizedPhoneNumber(plain).value_or(plain);
    }
    if (auto guid = number->syncGUID(); guid && !guid->empty()) object["guid"] = *guid;
    return object;
}

void HXContactUploadManager::updateLocalAddressbookFullRefresh(bool fullRefresh) {
    if (HXBaseOperation::alreadyRunning<HXGroupsIndexOperation>() &&
        HXBaseOperation::alreadyRunning<HXDirectMessageIndexOperation>()) {
        HXLog("delaying local address book for 1s");
        DispatchQueue::main()->after(kScanRetryDelay, [this, fullRefresh] { updateLocalAddressbookFullRefresh(fullRefresh); });
        return;
    }
    // The scan runs on the data queue rather than the shared queue, so its own flag tells whether
    // one is under way.
    if (HXBaseOperation::alreadyRunning<HXUpdateLocalAddressBookOperation>() || scanning_.exchange(true)) {
        HXLog("bailing local address book, already running");
        return;
    }
    HXBackgroundManager::sharedManager()->runBackgroundBlock([this, fullRefresh] {
        auto operation = std::make_shared<HXUpdateLocalAddressBookOperation>();
        operation->setDoFullRefresh(fullRefresh);
        operation->main();
        scanning_ = false;
    });
}

void HXContactUploadManager::syncAllGroupsToAddressbook() {
    if (!HXSettingsManager::sharedSettings().syncGroupsToAddressbook()) return;
    HXBackgroundManager::sharedManager()->runBackgroundBlock([this] {
        auto chats = HXDataManager::sharedInstance().allChatsDesc();
        if (!chats || chats->empty()) return;
        std::vector<std::string> ids;
        for (const auto& object : *chats) {
            auto chat = std::dynamic_pointer_cast<HXChat>(object);
            if (!chat || !chat->isGroup() || chat->isInvitedGroup()) continue;
            if (auto id = chat->chatId()) ids.push_back(*id);
        }
        syncTheseChatsToAddressbook(ids);
    });
}

void HXContactUploadManager::syncTheseChatsToAddressbook(const std::vector<std::string>& chatIds) {
    HXBackgroundManager::sharedManager()->runBackgroundBlock([chatIds] {
        auto context = HXDataManager::sharedInstance().managedObjectContext();
        if (!context) return;
        std::vector<CDValue> ids(chatIds.begin(), chatIds.end());
        NSFetchRequest request(HXChat::kEntityName);
        request.setPredicate(NSPredicate::predicateWithFormatArgs("chatId IN %@", CDValue(ids)));
        std::vector<std::shared_ptr<HXChat>> chats;
        if (auto rows = context->executeFetchRequest(request)) {
            for (const auto& row : *rows) {
                if (auto chat = std::dynamic_pointer_cast<HXChat>(row)) chats.push_back(chat);
            }
        }
        HXAddressBookManager::updateChatsInContacts(chats);
        HXDataManager::sharedInstance().save();
    });
}

void HXContactUploadManager::syncContactsToServer() {
    auto& settings = HXSettingsManager::sharedSettings();
    if (!settings.syncContactsToServer()) return;
    auto numbers = numbersToUpload(settings.isDueToUploadFullAddressBook());
    if (numbers.empty()) return;
    HXLog("syncing contacts");
    std::vector<nlohmann::json> objects;
    objects.reserve(numbers.size());
    for (const auto& number : numbers) objects.push_back(contactJSONForPhoneNumber(number));
    std::size_t batches = batchCountForObjects(objects.size());
    HXLog("posting %d batches", static_cast<int>(batches));
    for (std::size_t k = 0; k < batches; ++k) {
        std::size_t start = k * kBatchSize;
        std::size_t size = batchSizeForObjectsAtIndex(objects.size(), k);
        nlohmann::json body = nlohmann::json::array();
        for (std::size_t i = start; i < start + size; ++i) {
            numbers[i]->setHasNotifiedServerAboutContact(true);
            body.push_back(objects[i]);
        }
        HXDataManager::sharedInstance().save();
        int count = static_cast<int>(size);
        auto started = [this, count](const nlohmann::json& answer) {
            if (auto batchId = batchIdOf(answer)) {
                HXLog("processing batch %s, %d contacts", batchId->c_str(), count);
                processContactsImportBatchWithDelay(*batchId, kFirstPollDelay);
            }
        };
        HXAPIClient::sharedV3Client().postPathWithBodyGzippedSuccessFailure(
            "relationships/import_contacts", body, true,
            [started](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json& answer) { started(answer); },
            [started](const std::shared_ptr<Net::HTTPTask>& operation, const Net::NetError& error) {
                int status = operation && operation->statusCode() ? operation->statusCode() : error.statusCode;
                // The service may accept a batch with 202, which the client counts as a failure.
                if (status == 202 && operation) {
                    auto answer = nlohmann::json::parse(operation->responseData(), nullptr, false);
                    if (!answer.is_discarded()) started(answer);
                }
            });
    }
    settings.setLastUploadedFullAddressBook(Date::now());
}

void HXContactUploadManager::processContactsImportBatchWithDelay(const std::string& batchId, double delay) {
    HXBackgroundManager::sharedManager()->runBackgroundBlock([this, batchId, delay] {
        // The batch's answer is a page of relationships, merged like any other page.
        auto operation = std::make_shared<HXUpdateRelationshipsOperation>();
        auto recent = updateRecentRelationships;
        operation->setCompletionBlock([recent] {
            if (recent) {
                recent();
            } else {
                HXUpdateRelationshipsOperation::updateRecentRelationships();
            }
        });
        HXAPIClient::sharedV4Client().getBackoffPathParametersInitialDelayMaxDelayMultiplierHttpCompleteCodeOperation(
            "relationships/batch/" + PercentEncoding::encodePathSegment(batchId), nlohmann::json::object(), delay,
            kMaxPollDelay, kPollMultiplier, kBatchNotReadyStatus, operation);
    });
}

void HXContactUploadManager::markAllContactsUploaded() {
    auto context = HXDataManager::sharedInstance().managedObjectContext();
    if (!context) return;
    bool any = false;
    for (const char* entity : {HXABPhoneNumber::kEntityName, HXABEmailAddress::kEntityName}) {
        NSFetchRequest request(entity);
        request.setPredicate(NSPredicate::predicateWithFormat("notifiedServerAboutContact == 0", {}));
        if (auto rows = context->executeFetchRequest(request)) {
            for (const auto& row : *rows) {
                if (auto number = std::dynamic_pointer_cast<HXABPhoneNumber>(row)) {
                    number->setHasNotifiedServerAboutContact(true);
                    any = true;
                } else if (auto address = std::dynamic_pointer_cast<HXABEmailAddress>(row)) {
                    address->setNotifiedServerAboutContactValue(true);
                    any = true;
                }
            }
        }
    }
    if (any) HXDataManager::sharedInstance().save();
}

void HXContactUploadManager::promptAboutSyncingContactsToServer() {
    if (HXSettingsManager::sharedSettings().syncContactsToServer()) return;
    HXTracker::logEvent("Show_sync_contacts_alert");
    isPromptingForContacts_ = true;
    HXAlertView::showConfirmAlertWithMessageAndImageCancelTextCancelBlockConfirmTextConfirmBlockConfirmIsDestructive(
        NSLocalizedString("sync-contacts-server-popup-prompt"), nullptr, NSLocalizedString("cancel-label"),
        [this](HXAlertView&) {
            HXTracker::logEvent("Cancel_sync_contacts_alert");
            isPromptingForContacts_ = false;
        },
        NSLocalizedString("sync-label"),
        [this](HXAlertView&) {
            HXTracker::logEvent("Sync_contacts");
            auto& settings = HXSettingsManager::sharedSettings();
            settings.setSyncContactsToServer(true);
            settings.saveSettings();
            // The incremental scan uploads the numbers when it ends.
            updateLocalAddressbookFullRefresh(false);
            isPromptingForContacts_ = false;
        },
        false);
}

void HXContactUploadManager::syncAddressBookIfNeeded() {
    auto& settings = HXSettingsManager::sharedSettings();
    if (addressBookGroupsNeedsSync_.load()) {
        if (settings.syncGroupsToAddressbook()) {
            syncAllGroupsToAddressbook();
        } else {
            removeAllGroupsFromAddressbook();
        }
        addressBookGroupsNeedsSync_ = false;
    }
    if (serverContactsNeedsSync_.load() && settings.syncContactsToServer()) {
        updateLocalAddressbookFullRefresh(true);
        serverContactsNeedsSync_ = false;
    }
}

void HXContactUploadManager::removeAllGroupsFromAddressbook() {
    HXBackgroundManager::sharedManager()->runBackgroundBlock([] {
        auto context = HXDataManager::sharedInstance().managedObjectContext();
        if (!context) return;
        NSFetchRequest request(HXGroup::kEntityName);
        auto rows = context->executeFetchRequest(request);
        if (!rows) return;
        std::vector<std::shared_ptr<HXGroup>> groups;
        std::vector<std::string> numbers;
        std::vector<std::int64_t> ids;
        for (const auto& row : *rows) {
            auto group = std::dynamic_pointer_cast<HXGroup>(row);
            if (!group) continue;
            auto number = group->relatedPhoneNumber();
            if (!number || number->empty()) continue;
            groups.push_back(group);
            numbers.push_back(*number);
            ids.push_back(group->addressBookIdValue());
        }
        try {
            HXAddressBookManager::sharedManager().deleteContactsForGroupPhoneNumbersAddressBookIDs(numbers, ids);
        } catch (const std::exception& e) {
            HXLog("Address Book Exception: %s", e.what());
        }
        bool changed = false;
        for (const auto& group : groups) {
            if (group->addressBookIdValue() > 0) {
                group->setAddressBookIdValue(0);
                changed = true;
            }
        }
        if (changed) HXDataManager::sharedInstance().save();
    });
}
