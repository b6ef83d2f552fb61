#pragma once
// A fresh emulator, store, session and set of REST clients pointed at the emulator for each
// test, and a delegate that keeps what each finished operation reported.

#include "Classes/Network/HXAPIClient.h"
#include "Classes/Network/HXBadResponseHelper.h"
#include "Classes/Network/HXBaseOperation.h"
#include "Classes/Network/HXDirectMessageIndexOperation.h"
#include "Classes/Network/HXGroupsIndexOperation.h"
#include "Classes/Network/HXOperationHandlers.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Singletons/HXCache.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/System/Keychain.h"
#include "Tests/Support/ServiceEmulator.h"
#include "Tests/Support/TestRunLoop.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace HuxloTest {

// What an operation told its delegate when it finished.
struct FinishedOperation {
    std::string name;
    bool failed = false;
    std::optional<std::string> failureDescription;
    bool spawnedAnotherRequest = false;
    int page = 0;
    int returned = 0;
    int updated = 0;
    int itemsAdded = 0;
    bool hadRequestError = false;
};

class RecordingDelegate : public HXBaseOperationDelegate {
public:
    void finishedOperation(HXBaseOperation& operation) override {
        FinishedOperation record;
        record.name = operation.operationName();
        record.failed = operation.failed;
        record.failureDescription = operation.failureDescription;
        record.itemsAdded = operation.itemsAdded;
        record.hadRequestError = operation.httpRequestError.has_value();
        if (auto* groups = dynamic_cast<HXGroupsIndexOperation*>(&operation)) {
            record.spawnedAnotherRequest = groups->spawnedAnotherRequest;
            record.page = groups->page;
            record.returned = groups->groupsReturned;
            record.updated = groups->groupsUpdated;
        }
        if (auto* users = dynamic_cast<HXDirectMessageIndexOperation*>(&operation)) {
            record.spawnedAnotherRequest = users->spawnedAnotherRequest;
            record.page = users->page;
            record.returned = users->usersReturned;
            record.updated = users->usersUpdated;
        }
        std::lock_guard<std::mutex> guard(mutex_);
        finished_.push_back(record);
    }
    std::vector<FinishedOperation> finished() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return finished_;
    }
    size_t count() const { return finished().size(); }
    // True once a page finished without asking for the next one.
    bool chainEnded() const {
        for (const auto& record : finished()) {
            if (!record.spawnedAnotherRequest) return true;
        }
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<FinishedOperation> finished_;
};

class RestTest : public ::testing::Test {
protected:
    void SetUp() override {
        emulator = std::make_unique<ServiceEmulator>();
        Keychain::resetForTesting();
        HXSettingsManager::resetSharedSettingsForTesting();
        // A store of its own for each test, also when the tests share one process.
        HXDataManager::resetForTesting();
        HXDataManager::sharedInstance().destroyDatabase();
        HXDataManager::resetForTesting();
        HXCache::resetForTesting();
        HXCache::sharedCache().clearAllCachedImages();
        HXOperationHandlers::resetForTesting();
        auto& defaults = NSUserDefaults::standardUserDefaults();
        for (const char* key : {kHXTimeLastDidFullRefresh, kHXTimeLastDidFullRefreshGroups, kHXTimeLastDidFullRefreshDMs,
                                kHXUserFlagJustRegistered}) {
            defaults.removeObjectForKey(key);
        }
        defaults.setObjectForKey(emulator->baseURL(ServiceEmulator::Host::Main), kHXAPIBaseURLKey);
        defaults.setObjectForKey(emulator->rootURL() + "/", kHXVersionedAPIBaseURLKey);
        defaults.setObjectForKey(emulator->baseURL(ServiceEmulator::Host::Photo), kHXImageServiceBaseURLKey);
        defaults.setObjectForKey(emulator->baseURL(ServiceEmulator::Host::Video), kHXVideoServiceBaseURLKey);
        defaults.setObjectForKey(emulator->baseURL(ServiceEmulator::Host::ImageStore), kHXImageStoreBaseURLKey);
        HXAPIClient::resetSharedClientsForTesting();
        HXBadResponseHelper::sharedInstance().setupWithConfig(HXBadResponseHelper::defaultConfig());
        HXSettingsManager::sharedSettings().setToken(ServiceEmulator::demoToken);
        delegate = std::make_shared<RecordingDelegate>();
    }

    void TearDown() override {
        // Let answers still on their way finish before the store and the emulator go.
        waitUntil([] { return HXAPIClient::sharedClient().currentOperations().empty() &&
                              HXAPIClient::sharedV3Client().currentOperations().empty(); },
                  60);
        drainDataQueue();
        // Image fetches read the image cache, which the next test's set-up replaces.
        auto imagesDone = std::make_shared<std::atomic<bool>>(false);
        HXBackgroundManager::sharedManager()->backgroundImageDispatchQueue()->async([imagesDone] { imagesDone->store(true); });
        waitUntil([imagesDone] { return imagesDone->load(); }, 60);
        HXAPIClient::resetSharedClientsForTesting();
        emulator.reset();
    }

    // Waits until every block queued on the data queue so far has run (running the main loop, so
    // that saves merging into the main context can finish).
    static bool drainDataQueue() {
        auto done = std::make_shared<std::atomic<bool>>(false);
        HXBackgroundManager::sharedManager()->backgroundDispatchQueue()->async([done] { done->store(true); });
        return waitUntil([done] { return done->load(); }, 60);
    }

    std::unique_ptr<ServiceEmulator> emulator;
    std::shared_ptr<RecordingDelegate> delegate;
};

}  // namespace HuxloTest
