#pragma once
// A fresh store file per test (under the test's HUXLO_HOME), a signed-in user "100", no
// remembered conversation, and helpers to save and to read everything back from the file.

#include "Classes/Model/HXBaseManagedObject.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Tests/Support/TestRunLoop.h"

#include "Platform/Foundation/NSThread.h"
#include "Platform/Foundation/NSUserDefaults.h"

#include <gtest/gtest.h>

#include <filesystem>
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
        HXAPIClient::sharedV3Client().setTransportForTesting(nullptr);
    }

    void TearDown() override {
        HXAPIClient::sharedV3Client().setTransportForTesting(nullptr);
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
