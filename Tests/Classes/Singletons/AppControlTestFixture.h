#pragma once
// A signed-in client pointed at a fresh service emulator, with a clean task manager, application
// delegate, application state and screen record, for the start-up, life-cycle, push, link and
// logout tests.

#include "Classes/Emoji/HXEmojiManager.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Classes/HXAppDelegate.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Network/HXBadResponseHelper.h"
#include "Classes/Network/HXChatClient.h"
#include "Classes/Network/HXQueueManager.h"
#include "Classes/Network/HXSendMessageOperation.h"
#include "Classes/Singletons/HXApplicationTaskManager.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Singletons/HXCache.h"
#include "Classes/Singletons/HXContactUploadManager.h"
#include "Classes/Singletons/HXCuratedMediaSuggestionsManager.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXServerConfigManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Views/HXAlertView.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/System/Keychain.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIApplicationLifecycle.h"
#include "Platform/UIKit/UIWindow.h"
#include "Platform/UIKit/UIScreen.h"
#include "Tests/Support/ServiceEmulator.h"
#include "Tests/Support/TestRunLoop.h"
#include "Tests/Support/ScreenCalls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace HuxloTest {

class AppControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        emulator = std::make_unique<ServiceEmulator>();
        // Each test starts from no stored defaults: what an earlier test left there (an
        // installation record, the last conversation, the times of the last refreshes) changes
        // what a launch, a refresh or a reset does.
        NSUserDefaults::standardUserDefaults().removePersistentDomain();
        // A window an earlier test left on screen would take the touches and the presentations
        // meant for this test's screens.
        for (const auto& window : UIApplication::sharedApplication()->windows()) window->setHidden(true);
        Keychain::resetForTesting();
        HXSettingsManager::resetSharedSettingsForTesting();
        HXDataManager::resetForTesting();
        HXDataManager::sharedInstance().destroyDatabase();
        HXDataManager::resetForTesting();
        // The cached objects of an earlier test (the curated media file, the server
        // configuration) are not this test's.
        HXCache::resetForTesting();
        for (const auto& folder : {HXCache::objectFolder(), HXCache::imageFolder(), HXCache::videoFolder()}) {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        }
        HXCache::resetForTesting();
        auto& defaults = NSUserDefaults::standardUserDefaults();
        defaults.setObjectForKey(emulator->baseURL(ServiceEmulator::Host::Main), kHXAPIBaseURLKey);
        defaults.setObjectForKey(emulator->rootURL() + "/", kHXVersionedAPIBaseURLKey);
        defaults.setObjectForKey(emulator->baseURL(ServiceEmulator::Host::Photo), kHXImageServiceBaseURLKey);
        defaults.setObjectForKey(emulator->baseURL(ServiceEmulator::Host::Video), kHXVideoServiceBaseURLKey);
        defaults.setObjectForKey(emulator->baseURL(ServiceEmulator::Host::ImageStore), kHXImageStoreBaseURLKey);
        defaults.setObjectForKey(emulator->baseURL(ServiceEmulator::Host::Push), kHXPushServiceBaseURLKey);
        defaults.setObjectForKey(emulator->rootURL(), kHXWebSiteBaseURLKey);
        defaults.setObjectForKey(emulator->rootURL() + "/powerup-service/", kHXPowerupServiceBaseURLKey);
        defaults.setObjectForKey(emulator->rootURL(), kHXEmojiPackImageBaseURLKey);
        defaults.setObjectForKey(emulator->rootURL(), kHXCuratedMediaBaseURLKey);
        defaults.setObjectForKey(emulator->rootURL(), kHXFeatureFlagsBaseURLKey);
        // A user who has seen the onboarding screens: the bootstrap presents none of them.
        defaults.setBoolForKey(true, kHXUserFlagHasUsedVersion44Key);
        defaults.removeObjectForKey(kHXUserFlagJustRegisteredKey);
        HXAPIClient::resetSharedClientsForTesting();
        HXChatClient::resetSharedClientForTesting();
        HXBadResponseHelper::sharedInstance().setupWithConfig(HXBadResponseHelper::defaultConfig());
        HXSendMessageOperation::resetForTesting();
        HXAppDelegate::resetForTesting();
        HXApplicationTaskManager::resetForTesting();
        HXViewManager::resetForTesting();
        clearScreenCalls();
        HXCuratedMediaSuggestionsManager::resetForTesting();
        HXContactUploadManager::resetForTesting();
        HXAlertView::resetForTesting();
        UIApplication::sharedApplication()->setApplicationIconBadgeNumber(0);
        // A full-screen photo viewer of an earlier test may have hidden the status bar.
        UIApplication::sharedApplication()->setStatusBarHiddenWithAnimation(false, UIStatusBarAnimationNone);
        UIScreen::mainScreen()->setBoundsSize(CGSizeMake(320, 568));
        signIn();
        emulator->clearPosted();
    }

    void TearDown() override {
        HXApplicationTaskManager::resetForTesting();
        // Answers still on their way, and the merges they start (which wait for the main thread),
        // finish before the clients and the emulator go.
        waitUntil([] { return HXAPIClient::sharedClient().currentOperations().empty() &&
                              HXAPIClient::sharedV3Client().currentOperations().empty() &&
                              HXQueueManager::sharedOperationQueue()->operationCount() == 0; },
                  60);
        drainDataQueue();
        // The chat queue's work, and the image queue's (which reads the image cache the next
        // test's set-up replaces), end with this test.
        for (const auto& queue : {HXBackgroundManager::sharedManager()->backgroundChatDispatchQueue(),
                                  HXBackgroundManager::sharedManager()->backgroundImageDispatchQueue()}) {
            auto done = std::make_shared<std::atomic<bool>>(false);
            queue->async([done] { done->store(true); });
            waitUntil([done] { return done->load(); }, 60);
        }
        HXChatClient::resetSharedClientForTesting();
        HXAppDelegate::resetForTesting();
        HXAlertView::resetForTesting();
        HXAPIClient::resetSharedClientsForTesting();
        emulator.reset();
    }

    void signIn() {
        auto& settings = HXSettingsManager::sharedSettings();
        settings.setDeviceIdSaveToKeychain("device-42", true);
        settings.setToken(ServiceEmulator::demoToken);
        auto user = HXDeviceUser::create();
        user->setUserId(ServiceEmulator::demoUserId);
        user->setName("Demo");
        user->setEmailAddress(std::string("demo@example.com"));
        settings.setUser(user);
        settings.saveSettings();
    }

    static bool drainDataQueue() {
        auto done = std::make_shared<std::atomic<bool>>(false);
        HXBackgroundManager::sharedManager()->backgroundDispatchQueue()->async([done] { done->store(true); });
        return waitUntil([done] { return done->load(); }, 60);
    }

    // Waits until the background thread and then the data queue have run what they were given.
    static void settle() {
        HXApplicationTaskManager::flushBackgroundThread();
        drainDataQueue();
        runFor(0.02);
    }

    static bool recorded(const std::string& call) { return screenCalled(call); }

    size_t postedCount(const std::string& path) const {
        auto posted = emulator->posted(path, "POST");
        return posted.is_array() ? posted.size() : 0;
    }

    std::unique_ptr<ServiceEmulator> emulator;
};

}  // namespace HuxloTest
