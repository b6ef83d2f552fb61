/*
 * Gives send tests a known starting state and three ways to see what a send did: the rows
 * committed to the store file, the requests the emulator kept, and the failure and success
 * notifications gathered here. SetUp starts the emulator first, because the addresses written to
 * the user defaults come from it, and resets the clients after that. TearDown lets the post queue
 * and the data queue run out before it removes the observers and finally the emulator. The waiting
 * helpers poll a condition and return false when time runs out, so callers have to check the
 * result.
 */
#pragma once
// A fresh emulator, store, session and upload registry for each send test, the REST clients
// pointed at the emulator, and helpers to make conversations, read the store file the way a
// second process would, and wait for the post queue.

#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXMessage.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Network/HXBadResponseHelper.h"
#include "Classes/Network/HXMediaUploader.h"
#include "Classes/Network/HXQueueManager.h"
#include "Classes/Network/HXSendMessageOperation.h"
#include "Classes/Network/HXVideoUploadOperation.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Singletons/HXCache.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSThread.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Media/ImageCodec.h"
#include "Platform/System/Keychain.h"
#include "Tests/Support/DiagnosticLog.h"
#include "Tests/Support/ServiceEmulator.h"
#include "Tests/Support/TestRunLoop.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace HuxloTest {

// What one row of the message table holds on disk.
struct StoredMessageRow {
    // Stays empty when the column is null.
    std::string sourceGuid;
    bool pending = false;
    bool failedUploading = false;
    // Tells only whether there are bytes; a null and an empty value both give false.
    bool hasUploadImageData = false;
};

class SendTest : public ::testing::Test {
protected:
    static constexpr const char* kGroupId = "2001";
    static constexpr const char* kPartnerId = "1002";

    void SetUp() override {
        emulator = std::make_unique<ServiceEmulator>();
        Keychain::resetForTesting();
        HXSettingsManager::resetSharedSettingsForTesting();
        startFreshStore();
        HXCache::resetForTesting();
        HXMediaUploader::resetForTesting();
        HXSendMessageOperation::resetForTesting();
        HXSendMessageOperation::setPreviewMaximumResolution(568);
        uploadLog.mark();
        auto& defaults = NSUserDefaults::standardUserDefaults();
        defaults.setObjectForKey(emulator->baseURL(ServiceEmulator::Host::Main), kHXAPIBaseURLKey);
        defaults.setObjectForKey(emulator->rootURL() + "/", kHXVersionedAPIBaseURLKey);
        defaults.setObjectForKey(emulator->baseURL(ServiceEmulator::Host::Photo), kHXImageServiceBaseURLKey);
        defaults.setObjectForKey(emulator->baseURL(ServiceEmulator::Host::Video), kHXVideoServiceBaseURLKey);
        defaults.setObjectForKey(emulator->baseURL(ServiceEmulator::Host::ImageStore), kHXImageStoreBaseURLKey);
        // This comes after the defaults are written, so that clients made from here on use this
        // emulator's addresses and not those of an earlier test.
        HXAPIClient::resetSharedClientsForTesting();
        HXBadResponseHelper::sharedInstance().setupWithConfig(HXBadResponseHelper::defaultConfig());
        HXSettingsManager::sharedSettings().setToken(ServiceEmulator::demoToken);
        auto user = HXSettingsManager::sharedSettings().user();
        user->setUserId(ServiceEmulator::demoUserId);
        user->setName("Demo User");

        // Both observers capture this fixture, so their tokens are kept and removed in TearDown
        // before it is destroyed. The lock lets a notification be posted on another thread while
        // the test reads the list.
        failureObserver = NSNotificationCenter::defaultCenter().addObserverForName(
            kHXSendMessageNotificationFailure, nullptr, nullptr, [this](const NSNotification& notification) {
                std::lock_guard<std::mutex> guard(notificationsMutex);
                failures.push_back(notification.userInfo);
            });
        successObserver = NSNotificationCenter::defaultCenter().addObserverForName(
            kHXSendMessageNotificationSuccess, nullptr, nullptr, [this](const NSNotification&) { ++successes; });
    }

    void TearDown() override {
        // A send still running could use the observers, the clients and the emulator, so it gets
        // up to 30 seconds to finish first. The result is ignored, and tear-down goes on even if
        // the queue is stuck.
        waitForPostQueue(30);
        drainDataQueue();
        NSNotificationCenter::defaultCenter().removeObserver(failureObserver);
        NSNotificationCenter::defaultCenter().removeObserver(successObserver);
        HXSendMessageOperation::resetForTesting();
        HXAPIClient::resetSharedClientsForTesting();
        emulator.reset();
    }

    static void startFreshStore() {
        // Objects cached for this thread belong to the old store and must not be handed out for
        // the new one.
        NSThread::currentThread()->threadDictionary().erase(HXBaseManagedObject::kThreadCacheKey);
        HXDataManager::resetForTesting();
        // The manager is brought up just to learn the path and then dropped again, so that it does
        // not hold the file open when it is deleted.
        const std::string path = HXDataManager::sharedInstance().storeFilePath();
        HXDataManager::resetForTesting();
        // SQLite keeps recent writes in the -wal file and its index in -shm, so both have to go
        // with the main file. Removing a file that does not exist is no error here.
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    }

    // The process's state goes as it would with the process: the store stack, the registry and
    // the sends not yet handed to the post queue. The store file stays.
    static void dropProcessState() {
        HXSendMessageOperation::resetForTesting();
        HXMediaUploader::resetForTesting();
        NSThread::currentThread()->threadDictionary().erase(HXBaseManagedObject::kThreadCacheKey);
        HXDataManager::resetForTesting();
    }

    static std::shared_ptr<HXGroup> makeGroup(const std::string& groupId = kGroupId) {
        auto group = HXGroup::fetchOrInsertWithId(groupId);
        group->setGroupId(groupId);
        group->setChatId(groupId);
        group->setName(std::string("Weekend hike"));
        // Saved at once, because sends are given only the objectID and have to find the group in
        // the store.
        EXPECT_TRUE(HXDataManager::sharedInstance().save());
        return group;
    }

    static std::shared_ptr<HXUser> makePartner(const std::string& userId = kPartnerId) {
        auto partner = HXUser::fetchOrInsertWithId(userId);
        partner->setUserId(userId);
        // A conversation with one person uses that person's id as its chat id, just as makeGroup
        // uses the group's.
        partner->setChatId(userId);
        partner->setName(std::string("Alice Moreau"));
        EXPECT_TRUE(HXDataManager::sharedInstance().save());
        return partner;
    }

    // Every message row of the store file, read through a connection of its own.
    static std::vector<StoredMessageRow> storedMessages() {
        std::vector<StoredMessageRow> rows;
        sqlite3* db = nullptr;
        const std::string path = HXDataManager::sharedInstance().storeFilePath();
        // Opening read-only never creates a missing file. SQLite can return a handle even when
        // opening fails, so it is closed on that path too, and closing null does nothing.
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return rows;
        }
        sqlite3_stmt* statement = nullptr;
        const char* sql = "SELECT sourceGuid, pending, failedUploading, length(uploadImageData) FROM HXMessage";
        // A missing table makes this fail and leaves the list empty. The statement is then null,
        // which finalize accepts.
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
            // A separate connection sees committed rows only. Any result other than a row, a busy
            // store included, ends the loop with what was read so far.
            while (sqlite3_step(statement) == SQLITE_ROW) {
                StoredMessageRow row;
                if (auto text = sqlite3_column_text(statement, 0)) row.sourceGuid = reinterpret_cast<const char*>(text);
                row.pending = sqlite3_column_int(statement, 1) != 0;
                row.failedUploading = sqlite3_column_int(statement, 2) != 0;
                // The length of a null is null, which reads as 0 and so gives false.
                row.hasUploadImageData = sqlite3_column_int(statement, 3) > 0;
                rows.push_back(row);
            }
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return rows;
    }

    // Reads the whole table on each call, so a caller polling with it sees new commits. No value
    // means that no committed row has this guid.
    static std::optional<StoredMessageRow> storedMessage(const std::string& guid) {
        for (const auto& row : storedMessages()) {
            if (row.sourceGuid == guid) return row;
        }
        return std::nullopt;
    }

    // Gives an empty string for no pending message and also for several, so a test with two sends
    // under way cannot use it.
    static std::string onlyPendingGuid() {
        auto pending = HXSendMessageOperation::allPendingMessages();
        return pending.size() == 1 ? pending.front()->sourceGuid().value_or("") : std::string();
    }

    static bool waitForPostQueue(double timeout = 60) {
        return waitUntil([] { return HXQueueManager::postOperationQueue()->operationCount() == 0; }, timeout);
    }

    static bool drainDataQueue() {
        // The flag is shared with the block, so it stays valid even if the block runs only after
        // the wait here has timed out.
        auto done = std::make_shared<std::atomic<bool>>(false);
        HXBackgroundManager::sharedManager()->backgroundDispatchQueue()->async([done] { done->store(true); });
        return waitUntil([done] { return done->load(); }, 60);
    }

    bool waitUntilSent(const std::string& guid, double timeout = 60) {
        return waitUntil([&] {
            auto row = storedMessage(guid);
            // A failed message is not pending either, so true means that the send is over and not
            // that it succeeded; the tests look at the recorded requests for that.
            return row && !row->pending && HXQueueManager::postOperationQueue()->operationCount() == 0;
        }, timeout);
    }

    // Returns a copy made under the lock, so the caller can go through it while more notifications
    // arrive.
    std::vector<nlohmann::json> failureNotifications() {
        std::lock_guard<std::mutex> guard(notificationsMutex);
        return failures;
    }

    // The message bodies the emulator received on a path.
    nlohmann::json postedBodies(const std::string& path) const {
        // Starting with an array makes the result an empty array, not null, when nothing was
        // posted.
        nlohmann::json bodies = nlohmann::json::array();
        for (const auto& request : emulator->posted(path, "POST")) bodies.push_back(request["body"]);
        return bodies;
    }

    // A real photo: a JPEG of the given size with a gradient.
    static std::string jpegPhoto(int width, int height) {
        Media::Bitmap bitmap(width, height);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                uint8_t* p = bitmap.pixel(x, y);
                // Red runs from 0 at the left edge to 255 at the right: a width of 4 gives 0, 85,
                // 170, 255. The max keeps a picture one pixel wide from dividing by zero, and
                // green does the same by height.
                p[0] = static_cast<uint8_t>(x * 255 / std::max(1, width - 1));
                p[1] = static_cast<uint8_t>(y * 255 / std::max(1, height - 1));
                p[2] = 128;
                p[3] = 255;
            }
        }
        auto jpeg = Media::encodeJPEG(bitmap, 0.9);
        // An encoding failure gives an empty string, which a test has to tell from a photo itself.
        return jpeg ? std::string(jpeg->begin(), jpeg->end()) : std::string();
    }

    std::unique_ptr<ServiceEmulator> emulator;
    std::mutex notificationsMutex;
    std::vector<nlohmann::json> failures;
    std::atomic<int> successes{0};
    // The waits between the video status polls since the set-up, in seconds, as the upload logs
    // each: "trycount = <n> timesleep = <seconds>".
    std::vector<double> pollWaits() {
        std::vector<double> waits;
        for (const auto& line : uploadLog.linesContaining("timesleep = ")) {
            // The searched text is 12 characters long, so parsing starts right at the number:
            // "trycount = 1 timesleep = 0.4" gives 0.4.
            waits.push_back(std::stod(line.substr(line.find("timesleep = ") + 12)));
        }
        return waits;
    }
    DiagnosticLogReader uploadLog;
    NSNotificationCenter::Token failureObserver;
    NSNotificationCenter::Token successObserver;
};

}  // namespace HuxloTest
