#pragma once
// Address-book tasks of the application task manager: uploading the mirrored phone numbers in
// batches of 500 (gzip JSON bodies), polling each batch with back-off until the service has made
// relationships from it, the one question whether the address book may be uploaded, taking the
// groups out of the address book, and the settings screen's pending sync requests.

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class HXABPhoneNumber;

class HXContactUploadManager {
public:
    static constexpr std::size_t kBatchSize = 500;
    static constexpr double kFirstPollDelay = 2.0;
    static constexpr double kMaxPollDelay = 120.0;
    static constexpr float kPollMultiplier = 1.5f;
    static constexpr int kBatchNotReadyStatus = 444;

    static HXContactUploadManager& sharedManager();

    static constexpr double kScanRetryDelay = 1.0;

    // Starts the address-book scan on the data queue (after the conversation index pages, and
    // never two at once).
    void updateLocalAddressbookFullRefresh(bool fullRefresh);
    void syncAllGroupsToAddressbook();
    void syncTheseChatsToAddressbook(const std::vector<std::string>& chatIds);
    bool isScanning() const { return scanning_.load(); }

    void syncContactsToServer();
    void processContactsImportBatchWithDelay(const std::string& batchId, double delay);
    void markAllContactsUploaded();
    void promptAboutSyncingContactsToServer();
    void syncAddressBookIfNeeded();
    void removeAllGroupsFromAddressbook();

    // The body object of one mirrored number.
    static nlohmann::json contactJSONForPhoneNumber(const std::shared_ptr<HXABPhoneNumber>& number);
    // How many batches a number of objects makes, and the size of batch k.
    static std::size_t batchCountForObjects(std::size_t count);
    static std::size_t batchSizeForObjectsAtIndex(std::size_t count, std::size_t index);

    bool isPromptingForContacts() const { return isPromptingForContacts_.load(); }
    bool addressBookGroupsNeedsSync() const { return addressBookGroupsNeedsSync_.load(); }
    void setAddressBookGroupsNeedsSync(bool v) { addressBookGroupsNeedsSync_ = v; }
    bool serverContactsNeedsSync() const { return serverContactsNeedsSync_.load(); }
    void setServerContactsNeedsSync(bool v) { serverContactsNeedsSync_ = v; }

    // The fetch of recent relationships that follows each polled batch (the relationships
    // operation's unless set).
    std::function<void()> updateRecentRelationships;

    static void resetForTesting();

private:
    std::atomic<bool> isPromptingForContacts_{false};
    std::atomic<bool> addressBookGroupsNeedsSync_{false};
    std::atomic<bool> serverContactsNeedsSync_{false};
    std::atomic<bool> scanning_{false};
};
