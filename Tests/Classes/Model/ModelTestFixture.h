#pragma once
// A fresh store file per test (under the test's HUXLO_HOME), a signed-in user "100", no
// remembered conversation, and helpers to save and to read everything back from the file.

#include "Classes/Model/HXBaseManagedObject.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Tests/Support/ServiceEmulator.h"
#include "Tests/Support/TestRunLoop.h"

#include "Platform/Foundation/NSThread.h"
#include "Platform/Foundation/NSUserDefaults.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

class ModelTest : public ::testing::Test {
protected:
    static constexpr const char* kMe = "100";

    void SetUp() override {
        // Work an earlier test left queued for the main thread runs now, not in the middle of this one.
        HuxloTest::runFor(0.01);
        startFreshStore();
        HXSettingsManager::resetSharedSettingsForTesting();
        signIn(kMe);
        NSUserDefaults::standardUserDefaults().removeObjectForKey(kHXLastChatViewedKey);
    }

    void TearDown() override {
        NSThread::currentThread()->threadDictionary().erase(HXBaseManagedObject::kThreadCacheKey);
        HXDataManager::resetForTesting();
    }

    static void startFreshStore() {
        NSThread::currentThread()->threadDictionary().erase(HXBaseManagedObject::kThreadCacheKey);
        HXDataManager::resetForTesting();
        std::string path = HXDataManager::sharedInstance().storeFilePath();
        HXDataManager::resetForTesting();
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    }

    static void signIn(const std::string& userId) { HXSettingsManager::sharedSettings().user()->setUserId(userId); }

    static NSManagedObjectContextPtr context() { return HXDataManager::sharedInstance().managedObjectContext(); }

    static void save() { ASSERT_TRUE(HXDataManager::sharedInstance().save()); }

    // Saves, then drops every context, so that what follows reads the store file again.
    static void saveAndReopen() {
        save();
        NSThread::currentThread()->threadDictionary().erase(HXBaseManagedObject::kThreadCacheKey);
        HXDataManager::resetForTesting();
    }
};

// For a scope, the versioned service clients (v1, v3, v4) talk to the emulator, signed in with its
// demo token: for tests whose objects send requests of their own (a like, an unlike). At the end
// of the scope every request made has had its answer run, and the clients go back to the default.
class VersionedClientsOnEmulator {
public:
    explicit VersionedClientsOnEmulator(const HuxloTest::ServiceEmulator& emulator) {
        NSUserDefaults::standardUserDefaults().setObjectForKey(emulator.rootURL() + "/", kHXVersionedAPIBaseURLKey);
        HXSettingsManager::sharedSettings().setToken(HuxloTest::ServiceEmulator::demoToken);
        HXAPIClient::resetSharedClientsForTesting();
    }
    ~VersionedClientsOnEmulator() {
        EXPECT_TRUE(waitForAnswers()) << "the v3 client's requests never finished";
        NSUserDefaults::standardUserDefaults().removeObjectForKey(kHXVersionedAPIBaseURLKey);
        HXAPIClient::resetSharedClientsForTesting();
    }
    VersionedClientsOnEmulator(const VersionedClientsOnEmulator&) = delete;
    VersionedClientsOnEmulator& operator=(const VersionedClientsOnEmulator&) = delete;

    // Waits until the v3 client has no request in flight and the blocks of their answers, which
    // run on the data queue, have run.
    static bool waitForAnswers() {
        if (!HuxloTest::waitUntil([] { return !HXAPIClient::sharedV3Client().hasPendingOperations(); })) return false;
        auto done = std::make_shared<std::atomic<bool>>(false);
        HXBackgroundManager::sharedManager()->backgroundDispatchQueue()->async([done] { done->store(true); });
        return HuxloTest::waitUntil([done] { return done->load(); });
    }
};
