#include "Tests/Classes/Singletons/AppControlTestFixture.h"

#include "Classes/Controllers/Shell/HXWebViewController.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Singletons/HXAutostartManager.h"
#include "Classes/Singletons/HXGroupMembersManager.h"
#include "Classes/Singletons/HXTracker.h"
#include "Platform/System/AnalyticsSink.h"
#include "Classes/Network/HXBaseOperation.h"
#include "Classes/Network/HXChatClientTaskRequests.h"
#include "Classes/Network/HXOperationHandlers.h"
#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/PlatformClock.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIWindow.h"
#include "Tests/Support/ScreenCalls.h"

#include <filesystem>
#include <fstream>
#include <thread>

using namespace HuxloTest;

namespace {

class TaskManagerTest : public AppControlTest {
protected:
    HXApplicationTaskManager& tasks() { return HXApplicationTaskManager::sharedManager(); }
};

// ---- debounced timers -------------------------------------------------------------------------

TEST_F(TaskManagerTest, TenUnreadChangesGiveOneBadgeUpdateTenSecondsAfterTheLast) {
    ManualClock clock;
    tasks();
    for (int i = 0; i < 10; ++i) {
        NSNotificationCenter::defaultCenter().postNotificationName(kHXUnreadCountChanged);
        HXApplicationTaskManager::flushBackgroundThread();
        clock.advance(0.9);
    }
    settle();
    clock.advance(10.0 - 0.9 - 0.05);
    settle();
    EXPECT_EQ(tasks().unreadUpdateRunCount(), 0u);
    clock.advance(0.1);
    EXPECT_TRUE(waitUntil([&] { return tasks().unreadUpdateRunCount() == 1; }));
    clock.advance(20);
    settle();
    EXPECT_EQ(tasks().unreadUpdateRunCount(), 1u);
}

TEST_F(TaskManagerTest, ActivationsInQuickSuccessionGiveOneDelayedStartupAfterTheLast) {
    struct Case {
        double screenHeight;
        double delay;
    };
    for (const auto& c : {Case{480, 10.0}, Case{568, 3.0}}) {
        SCOPED_TRACE(c.screenHeight);
        ManualClock clock;
        tasks();
        HXApplicationTaskManager::resetForTesting();
        UIScreen::mainScreen()->setBoundsSize(CGSizeMake(320, c.screenHeight));
        for (int i = 0; i < 3; ++i) {
            tasks().appBecameActive();
            HXApplicationTaskManager::flushBackgroundThread();
            clock.advance(0.6);
        }
        clock.advance(c.delay - 0.6 - 0.05);
        settle();
        EXPECT_EQ(tasks().lazyStartupRunCount(), 0u);
        clock.advance(0.1);
        EXPECT_TRUE(waitUntil([&] { return tasks().lazyStartupRunCount() == 1; }));
        clock.advance(30);
        settle();
        EXPECT_EQ(tasks().lazyStartupRunCount(), 1u);
    }
}

TEST_F(TaskManagerTest, SignedOutDelayedStartupOnlyClearsTheLaunchCounter) {
    HXSettingsManager::sharedSettings().resetToken();
    auto& defaults = NSUserDefaults::standardUserDefaults();
    defaults.setIntegerForKey(3, kHXLaunchCheckResetCountKey);
    defaults.removeObjectForKey(kHXForceUpdateLocalAddressOnceKey);
    tasks().lazyStartupDelayed();
    settle();
    runFor(0.3);
    EXPECT_EQ(defaults.integerForKey(kHXLaunchCheckResetCountKey), 0);
    EXPECT_TRUE(emulator->posted("", "").empty());
    EXPECT_FALSE(defaults.boolForKey(kHXForceUpdateLocalAddressOnceKey));
}

TEST_F(TaskManagerTest, SignedInDelayedStartupAsksForNewsUserGroupsAndPushRegistration) {
    HXAppDelegate::install();
    tasks().lazyStartupDelayed();
    EXPECT_TRUE(waitUntil([&] { return emulator->posted("users/me", "GET").size() == 1 &&
                                       emulator->posted("conversations", "GET").size() == 1 &&
                                       emulator->posted("web_views/news_feed", "GET").size() == 1; },
                          60));
    // The platform answers the registration with the stand-in token, which is then registered.
    EXPECT_TRUE(waitUntil([&] { return postedCount("push_registrations") == 1; }, 60));
    EXPECT_TRUE(waitUntil([] { return HXSettingsManager::sharedSettings().apnsId().has_value(); }, 60));
    auto body = emulator->posted("push_registrations", "POST")[0]["body"];
    EXPECT_EQ(body["push_registration"]["service"], "ios");
    EXPECT_EQ(body["push_registration"]["features"], nlohmann::json::array({"huxlo_sharing"}));
    EXPECT_EQ(body["push_registration"]["registration_id"], *HXSettingsManager::sharedSettings().apnsId());
    EXPECT_EQ(UIApplicationLifecycle::shared().enabledRemoteNotificationTypes(), 7u);
    EXPECT_TRUE(NSUserDefaults::standardUserDefaults().boolForKey(kHXForceUpdateLocalAddressOnceKey));
}

TEST_F(TaskManagerTest, RatingQuestionAfterAWeekOfUseOnly) {
    struct Case {
        double daysSinceFullRefresh;
        bool asked;
    };
    for (const auto& c : {Case{8, true}, Case{6, false}}) {
        SCOPED_TRACE(c.daysSinceFullRefresh);
        HXAlertView::resetForTesting();
        HXSettingsManager::sharedSettings().resetToken();  // the rest of the start-up is not needed here
        auto& defaults = NSUserDefaults::standardUserDefaults();
        defaults.removeObjectForKey(kHXHasBeenAskedAboutRatingKey);
        defaults.setBoolForKey(true, kHXHasPostedAMessageKey);
        defaults.setDoubleForKey(PlatformClock::now() - c.daysSinceFullRefresh * 86400, kHXTimeLastDidFullRefreshKey);
        signIn();
        HXAPIClient::sharedClient();
        tasks().lazyStartupDelayed();
        runFor(0.2);
        EXPECT_EQ(HXAlertView::isBoxOnScreen(), c.asked);
        EXPECT_EQ(tasks().isPromptingForRating(), c.asked);
        EXPECT_EQ(defaults.boolForKey(kHXHasBeenAskedAboutRatingKey), c.asked);
        if (c.asked) {
            // Agreeing is reported and opens the review page.
            std::vector<std::string> opened;
            UIApplication::sharedApplication()->setOpenURLHandler(nullptr, [&](const std::string& url) {
                opened.push_back(url);
                return true;
            });
            auto usage = AnalyticsSink::named(HXTracker::kUsageService);
            usage->clear();
            const_cast<HXAlertView*>(HXAlertView::boxOnScreen())->confirmButtonHit();
            EXPECT_FALSE(tasks().isPromptingForRating());
            EXPECT_EQ(opened.size(), 1u);
            std::vector<std::string> events;
            for (auto& line : usage->records()) events.push_back(line.value("event", ""));
            EXPECT_EQ(events, std::vector<std::string>{"agreedToRateApp"});
            UIApplication::sharedApplication()->setOpenURLHandler(nullptr, nullptr);
        }
        HXApplicationTaskManager::resetForTesting();
        waitUntil([] { return HXAPIClient::sharedClient().currentOperations().empty(); }, 60);
    }
}

TEST_F(TaskManagerTest, DiskCacheCleanUpAtMostEveryThreeDays) {
    auto& defaults = NSUserDefaults::standardUserDefaults();
    HXSettingsManager::sharedSettings().resetToken();
    for (double days : {2.0, 4.0}) {
        SCOPED_TRACE(days);
        double then = PlatformClock::now() - days * 86400;
        defaults.setDateForKey(Date::dateWithTimeIntervalSince1970(then), kHXLastClearedCacheImagesDateKey);
        signIn();
        tasks().lazyStartupDelayed();
        auto stored = defaults.dateForKey(kHXLastClearedCacheImagesDateKey);
        ASSERT_TRUE(stored);
        if (days < 3) {
            EXPECT_DOUBLE_EQ(stored->timeIntervalSince1970(), then);
        } else {
            EXPECT_GT(stored->timeIntervalSince1970(), PlatformClock::now() - 60);
        }
        waitUntil([] { return HXAPIClient::sharedClient().currentOperations().empty(); }, 60);
    }
}

// ---- push registration and the badge ------------------------------------------------------------

TEST_F(TaskManagerTest, RegistrationIsSentOnlyWhenNeeded) {
    auto& settings = HXSettingsManager::sharedSettings();
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        bool pushOff;
        std::optional<std::string> token;
        bool sent;
    };
    const Case cases[] = {
        {"new token", std::nullopt, false, std::string("abc123"), true},
        {"token equal to the stored id", std::string("abc123"), false, std::string("abc123"), false},
        {"push switched off on the service", std::nullopt, true, std::string("abc123"), false},
        {"no token", std::nullopt, false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emulator->clearPosted();
        settings.setApnsId(c.stored);
        settings.setDestroyedPushRegOnServer(c.pushOff);
        tasks().handleAPNSToken(c.token);
        runFor(0.3);
        waitUntil([] { return HXAPIClient::sharedClient().currentOperations().empty(); }, 60);
        EXPECT_EQ(postedCount("push_registrations"), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_TRUE(waitUntil([&] { return settings.apnsId() == c.token; }, 60));
        }
    }
}

TEST_F(TaskManagerTest, UnconfirmedRegistrationIsRetriedWithGrowingWaits) {
    HXAppDelegate::install();
    ManualClock clock;
    // The service answers without echoing the id, every time.
    emulator->answerNext(10, 201, {{"response", {{"push_registration", nlohmann::json::object()}}}}, "push_registrations");
    tasks().handleAPNSToken(std::string("feed01"));
    ASSERT_TRUE(waitUntil([&] { return postedCount("push_registrations") == 1; }, 60));
    ASSERT_TRUE(waitUntil([&] { return tasks().currentPushRegistrationRetryDelay() == 20.0; }, 60));
    // The stand-in token differs from "feed01", so each platform answer is registered again.
    clock.advance(9.9);
    runFor(0.2);
    EXPECT_EQ(postedCount("push_registrations"), 1u);
    clock.advance(0.2);
    ASSERT_TRUE(waitUntil([&] { return postedCount("push_registrations") == 2; }, 60));
    ASSERT_TRUE(waitUntil([&] { return tasks().currentPushRegistrationRetryDelay() == 40.0; }, 60));
    // The second wait is twice as long.
    clock.advance(19.8);
    runFor(0.2);
    EXPECT_EQ(postedCount("push_registrations"), 2u);
    clock.advance(0.3);
    ASSERT_TRUE(waitUntil([&] { return postedCount("push_registrations") == 3; }, 60));
    EXPECT_FALSE(HXSettingsManager::sharedSettings().apnsId().has_value());
}

TEST_F(TaskManagerTest, WaitBetweenRegistrationRetriesHasACeiling) {
    for (int i = 0; i < 12; ++i) tasks().handlePushRegistrationFailure();
    EXPECT_EQ(tasks().currentPushRegistrationRetryDelay(), HXApplicationTaskManager::kPushRegistrationRetryMaxDelay);
}

TEST_F(TaskManagerTest, BadgeCountGoesToTheServiceOnlyWithARegistration) {
    auto& settings = HXSettingsManager::sharedSettings();
    tasks().updateBadgeCountOnServer(3);
    runFor(0.3);
    EXPECT_EQ(postedCount("push_registrations"), 0u);
    settings.setApnsId(std::string("abc123"));
    tasks().updateBadgeCountOnServer(3);
    ASSERT_TRUE(waitUntil([&] { return postedCount("push_registrations") == 1; }, 60));
    auto body = emulator->posted("push_registrations", "POST")[0]["body"]["push_registration"];
    EXPECT_EQ(body["badge_count"], "3");
    EXPECT_EQ(body["registration_id"], "abc123");
}

TEST_F(TaskManagerTest, BadgeEqualToTheCurrentOneSendsNothing) {
    HXSettingsManager::sharedSettings().setApnsId(std::string("abc123"));
    tasks().updateUnreadRightNow();  // no unread messages, badge already 0
    ASSERT_TRUE(waitUntil([&] { return tasks().unreadUpdateRunCount() == 1; }));
    runFor(0.2);
    EXPECT_EQ(postedCount("push_registrations"), 0u);
    UIApplication::sharedApplication()->setApplicationIconBadgeNumber(5);
    tasks().updateUnreadRightNow();
    ASSERT_TRUE(waitUntil([&] { return tasks().unreadUpdateRunCount() == 2; }));
    EXPECT_EQ(UIApplication::sharedApplication()->applicationIconBadgeNumber(), 0);
    EXPECT_TRUE(waitUntil([&] { return postedCount("push_registrations") == 1; }, 60));
}

// ---- inbox ------------------------------------------------------------------------------------

TEST_F(TaskManagerTest, InboxRefreshFinishesAfterBothIndexesAndAnswersTheStoredFetch) {
    std::atomic<int> finished{0};
    NSNotificationCenter::defaultCenter().addObserver(this, kHXFinishedInbox, nullptr,
                                                      [&](const NSNotification&) { finished++; });
    std::optional<UIBackgroundFetchResult> result;
    tasks().handleBackgroundFetchWithCompletionHandler([&](UIBackgroundFetchResult r) { result = r; });
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, 60));
    NSNotificationCenter::defaultCenter().removeObserver(this);
    EXPECT_GE(finished.load(), 1);
    EXPECT_TRUE(tasks().hasFullRefreshedInbox());
    // The demo account has groups, so the refresh brought new data.
    EXPECT_EQ(result, UIBackgroundFetchResultNewData);
    EXPECT_FALSE(tasks().hasLastInboxRefreshCompletionHandler());
}

TEST_F(TaskManagerTest, FailingFirstPageIsRetriedAtMostFiveTimesPerActivation) {
    UIApplicationLifecycle::shared().becomeActive();
    emulator->failNext(1000, 500);
    ManualClock clock;
    tasks().updateInboxRightNow();
    for (int i = 0; i < 40; ++i) {
        settle();
        clock.advance(2.1);
    }
    settle();
    // Both indexes fail on each refresh, and each failure counts as one retry.
    EXPECT_EQ(tasks().inboxRetriesThisSession(), 5u);
    auto runs = tasks().inboxRefreshRunCount();
    EXPECT_GE(runs, 3u);
    EXPECT_LE(runs, 6u);
    for (int i = 0; i < 5; ++i) {
        clock.advance(2.1);
        settle();
    }
    EXPECT_EQ(tasks().inboxRefreshRunCount(), runs);
    // The next activation allows retries again.
    tasks().appBecameActive();
    EXPECT_EQ(tasks().inboxRetriesThisSession(), 0u);
    UIApplicationLifecycle::shared().resetForTesting();
}

// ---- pushes -------------------------------------------------------------------------------------

TEST_F(TaskManagerTest, InAppPushesForAnUnknownGroupGiveOneRefreshAboutFourSecondsLater) {
    ManualClock clock;
    for (int i = 0; i < 3; ++i) {
        tasks().handlePushDictionaryLaunching({{"g", "no-such-group"}}, false);
        HXApplicationTaskManager::flushBackgroundThread();
        clock.advance(0.5);
    }
    // 2.0 s until each check, then the 2.0 s leisure wait that each check restarts: the last
    // push came at 1.0 s, so the refresh comes at 5.0 s.
    for (int i = 0; i < 34; ++i) {
        clock.advance(0.1);
        settle();
    }
    EXPECT_EQ(tasks().inboxRefreshRunCount(), 0u);
    for (int i = 0; i < 3; ++i) {
        clock.advance(0.1);
        settle();
    }
    EXPECT_TRUE(waitUntil([&] { return tasks().inboxRefreshRunCount() == 1; }));
    clock.advanceInSteps(5, 0.5);
    settle();
    EXPECT_EQ(tasks().inboxRefreshRunCount(), 1u);
}

TEST_F(TaskManagerTest, BackgroundPushWithoutConversationAnswersNoDataAtOnce) {
    UIApplicationLifecycle::shared().enterBackground();
    std::optional<UIBackgroundFetchResult> result;
    tasks().handleBackgroundPushDictionaryFetchCompletionHandler({{"x", "1"}}, [&](UIBackgroundFetchResult r) { result = r; });
    EXPECT_EQ(result, UIBackgroundFetchResultNoData);
    UIApplicationLifecycle::shared().resetForTesting();
}

TEST_F(TaskManagerTest, BackgroundPushWhileActiveIsAnInAppPushAndAnswersNoData) {
    UIApplicationLifecycle::shared().becomeActive();
    std::optional<UIBackgroundFetchResult> result;
    tasks().handleBackgroundPushDictionaryFetchCompletionHandler({{"g", "7"}}, [&](UIBackgroundFetchResult r) { result = r; });
    EXPECT_EQ(result, UIBackgroundFetchResultNoData);
    EXPECT_FALSE(recorded("showGroupAndLine 7 -"));
    UIApplicationLifecycle::shared().resetForTesting();
}

TEST_F(TaskManagerTest, BackgroundPushAboutAGroupRefreshesItAndAnswersNewData) {
    UIApplicationLifecycle::shared().enterBackground();
    std::optional<UIBackgroundFetchResult> result;
    tasks().handleBackgroundPushDictionaryFetchCompletionHandler({{"g", "1"}}, [&](UIBackgroundFetchResult r) { result = r; });
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, 60));
    EXPECT_EQ(result, UIBackgroundFetchResultNewData);
    // One refresh of the group itself, then its newest message page.
    size_t groupRefreshes = 0;
    for (const auto& request : emulator->posted("v3/groups/1", "GET")) {
        std::string path = request["path"].get<std::string>();
        if (path.size() >= 11 && path.compare(path.size() - 11, 11, "v3/groups/1") == 0) ++groupRefreshes;
    }
    EXPECT_EQ(groupRefreshes, 1u);
    EXPECT_EQ(emulator->posted("v3/groups/1/messages", "GET").size(), 1u);
    UIApplicationLifecycle::shared().resetForTesting();
}

TEST_F(TaskManagerTest, LaunchPushesOpenWhatTheyAreAbout) {
    NSUserDefaults::standardUserDefaults().setBoolForKey(true, kHXUserFlagHasUsedVersion44Key);
    struct Case {
        nlohmann::json payload;
        std::vector<std::string> calls;
    };
    // The log leaves the address out; where it led is read from the browser on screen.
    const std::string join = "showModalWebView <address> dismissable clear";
    const Case cases[] = {
        {{{"g", "5"}}, {"showGroupAndLine 5 -", "showCenter"}},
        {{{"g", "5"}, {"t", "l"}, {"l", "9"}}, {"showGroupAndLine 5 9", "showCenter"}},
        {{{"g", "5"}, {"l", "9"}}, {"showGroupAndLine 5 -", "showCenter"}},
        {{{"u", "8"}, {"t", "l"}, {"l", "3"}}, {"showUserAndMessage 8 3", "showCenter"}},
        {{{"g", "5"}, {"s", "tok"}}, {join}},
        {{{"x", "1"}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload.dump());
        const bool joins = c.payload.contains("s");
        std::shared_ptr<UIWindow> window;
        if (joins) {
            window = UIWindow::create(UIScreen::mainScreen()->bounds());
            window->setRootViewController(HXViewManager::sharedManager().mainViewController());
            window->makeKeyAndVisible();
        }
        clearScreenCalls();
        tasks().handlePushDictionaryLaunching(c.payload, true);
        EXPECT_EQ(screenCalls(), c.calls);
        if (joins) {
            auto browser = std::dynamic_pointer_cast<HXWebViewController>(topModalScreen());
            ASSERT_TRUE(browser) << "the join page opens in the in-app browser";
            ASSERT_TRUE(browser->currentURL());
            EXPECT_EQ(browser->currentURL()->absoluteString(), emulator->rootURL() + "/join_group/5/tok");
            HXViewManager::sharedManager().dismissAllModals();
            runFor(0.6);
            window->setRootViewController(nullptr);
            window->setHidden(true);
            HXViewManager::resetForTesting();
        }
    }
    // Not before the welcome screens are done, and never signed out.
    NSUserDefaults::standardUserDefaults().setBoolForKey(false, kHXUserFlagHasUsedVersion44Key);
    clearScreenCalls();
    tasks().handlePushDictionaryLaunching({{"g", "5"}}, true);
    NSUserDefaults::standardUserDefaults().setBoolForKey(true, kHXUserFlagHasUsedVersion44Key);
    HXSettingsManager::sharedSettings().resetToken();
    tasks().handlePushDictionaryLaunching({{"g", "5"}}, true);
    EXPECT_TRUE(screenCalls().empty());
}

// ---- logout -------------------------------------------------------------------------------------

TEST_F(TaskManagerTest, FiveUnauthorisedAnswersLogOutCleanlyOnce) {
    auto& settings = HXSettingsManager::sharedSettings();
    settings.setApnsId(std::string("abc123"));
    settings.saveSettings();
    tasks();
    // A stored group that the new store must not hold.
    {
        auto context = HXDataManager::sharedInstance().mainContext();
        HXGroup::groupWithDictionary({{"id", "77"}, {"name", "Old"}});
        HXDataManager::sharedInstance().save();
    }
    ASSERT_TRUE(HXGroup::groupWithId(std::string("77")));
    // Every answer is 401 from here on, the removal request's own included.
    emulator->failNext(100, 401);
    for (int i = 0; i < 5; ++i) {
        HXAPIClient::sharedClient().getPathParametersSuccessFailure(
            "users/me", nlohmann::json::object(), [](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json&) {},
            [](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError&) {});
    }
    ASSERT_TRUE(waitUntil([&] { return tasks().logoutFinishCount() == 1; }, 60));
    ASSERT_TRUE(waitUntil([&] { return !tasks().isLoggingOut(); }, 60));
    runFor(0.5);
    EXPECT_EQ(tasks().logoutFinishCount(), 1u);
    EXPECT_EQ(postedCount("push_registrations/destroy"), 1u);
    EXPECT_EQ(emulator->posted("push_registrations/destroy", "POST")[0]["body"]["registration_id"], "abc123");
    EXPECT_FALSE(settings.userIsLoggedIn());
    EXPECT_EQ(settings.deviceId(), std::optional<std::string>("device-42"));
    ASSERT_TRUE(settings.user());
    EXPECT_EQ(settings.user()->emailAddress(), std::optional<std::string>("demo@example.com"));
    EXPECT_EQ(settings.user()->name(), "");
    EXPECT_EQ(settings.apnsId(), std::optional<std::string>("abc123"));
    EXPECT_FALSE(HXGroup::groupWithId(std::string("77")));
    EXPECT_TRUE(recorded("bootstrap signed-out"));
    EXPECT_FALSE(UIApplication::sharedApplication()->isIgnoringInteractionEvents());
    EXPECT_EQ(UIApplicationLifecycle::shared().enabledRemoteNotificationTypes(), 0u);
    // What was saved reads back the same way.
    HXSettingsManager::resetSharedSettingsForTesting();
    HXSettingsManager::sharedSettings().loadFromCache();
    EXPECT_FALSE(HXSettingsManager::sharedSettings().userIsLoggedIn());
    EXPECT_EQ(HXSettingsManager::sharedSettings().deviceId(), std::optional<std::string>("device-42"));
    EXPECT_EQ(HXSettingsManager::sharedSettings().user()->emailAddress(), std::optional<std::string>("demo@example.com"));
}

TEST_F(TaskManagerTest, LogoutStartsANewSessionForTheOperations) {
    const auto before = HXBaseOperation::currentSessionGeneration();
    tasks().logout();
    EXPECT_GT(HXBaseOperation::currentSessionGeneration(), before);
    ASSERT_TRUE(waitUntil([&] { return tasks().logoutFinishCount() == 1; }, 60));
}

TEST_F(TaskManagerTest, PushRegistrationAskedForAroundALogoutDoesNotTurnPushesBackOn) {
    // The post-login work asks for push registration from other threads; under load its request
    // can reach the main thread just before or after a logout begins.
    tasks().registerForRemoteNotifications();
    tasks().logout();
    tasks().registerForRemoteNotifications();
    ASSERT_TRUE(waitUntil([&] { return tasks().logoutFinishCount() == 1; }, 60));
    runFor(0.2);
    EXPECT_EQ(UIApplicationLifecycle::shared().enabledRemoteNotificationTypes(), 0u);
}

TEST_F(TaskManagerTest, LogoutWithoutRegistrationSendsNoRemovalAndFinishesOnTheMainThread) {
    tasks().logout();
    EXPECT_TRUE(tasks().isLoggingOut());
    tasks().logout();  // a second request while the first runs is dropped
    ASSERT_TRUE(waitUntil([&] { return tasks().logoutFinishCount() == 1; }, 60));
    runFor(0.2);
    EXPECT_EQ(tasks().logoutFinishCount(), 1u);
    EXPECT_EQ(postedCount("push_registrations/destroy"), 0u);
}

TEST_F(TaskManagerTest, LogoutWaitsForRunningRequestsOnlyForABoundedTime) {
    emulator->delayNext(30000, 1, "users/me");
    HXAPIClient::sharedClient().getPathParametersSuccessFailure("users/me", nlohmann::json::object(), nullptr, nullptr);
    ASSERT_TRUE(waitUntil([] { return HXAPIClient::sharedClient().hasPendingOperations(); }, 60));
    double start = PlatformClock::monotonicNow();
    tasks().logout();
    ASSERT_TRUE(waitUntil([&] { return tasks().logoutFinishCount() == 1; }, 60));
    EXPECT_LT(PlatformClock::monotonicNow() - start, HXApplicationTaskManager::kPendingRequestsWaitLimit + 15)
        << "the bounded wait, not the request's 30 s";
    EXPECT_FALSE(HXSettingsManager::sharedSettings().userIsLoggedIn());
}

TEST_F(TaskManagerTest, RepairActionsRunOnTheMainQueueAndShowNoticesOnlyWhenAsked) {
    tasks().resetImageCacheWithAlert(false);
    ASSERT_TRUE(waitUntil([&] { return tasks().repairRunCount("images") == 1; }));
    EXPECT_FALSE(HXAlertView::isBoxOnScreen());
    tasks().unhideChatsWithAlert(true);
    EXPECT_TRUE(waitUntil([&] { return tasks().repairRunCount("unhide") == 1; }));
    EXPECT_TRUE(HXAlertView::isBoxOnScreen());
}

TEST_F(TaskManagerTest, StoreResetRequestsOfOneEpisodeGiveOneRebuild) {
    // Every failed fetch of a damaged store asks; they arrive from several threads at once.
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([this] {
            for (int j = 0; j < 5; ++j) tasks().resetCoreDataWithAlert(false);
        });
    }
    for (auto& t : threads) t.join();
    ASSERT_TRUE(waitUntil([&] { return tasks().repairRunCount("store") >= 1; }, 60));
    settle();
    EXPECT_EQ(tasks().repairRunCount("store"), 1u);
    EXPECT_EQ(tasks().resetCoreDataRequestCount(), 20u);
    // A later episode rebuilds again.
    tasks().resetCoreDataWithAlert(false);
    EXPECT_TRUE(waitUntil([&] { return tasks().repairRunCount("store") == 2; }, 60));
}

TEST_F(TaskManagerTest, AStoreThatCannotBeOpenedIsToldInANotice) {
    EXPECT_FALSE(tasks().noticeStoreOpenError());
    EXPECT_FALSE(HXAlertView::isBoxOnScreen());
    HXDataManager::resetForTesting();
    std::string path = HXDataManager::sharedInstance().storeFilePath();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    std::filesystem::create_directories(path);
    std::ofstream(path + "/keep") << "x";
    EXPECT_FALSE(HXDataManager::sharedInstance().managedObjectContext());
    EXPECT_TRUE(tasks().noticeStoreOpenError());
    EXPECT_TRUE(HXAlertView::isBoxOnScreen());
    std::filesystem::remove_all(path);
    HXDataManager::resetForTesting();
}

TEST_F(TaskManagerTest, TheManagersJobsAnswerUnderTheTaskManagersNamesWithOneState) {
    // The state the task manager reports is the working manager's own, both ways.
    tasks().setServerContactsNeedsSync(true);
    EXPECT_TRUE(HXContactUploadManager::sharedManager().serverContactsNeedsSync());
    HXContactUploadManager::sharedManager().setAddressBookGroupsNeedsSync(true);
    EXPECT_TRUE(tasks().addressBookGroupsNeedsSync());
    HXGroupMembersManager::sharedManager().setBluetoothProximityType(7);
    EXPECT_EQ(tasks().bluetoothProximityType(), 7);
    HXAutostartManager::sharedManager().setIsLoadingAutostartDMs(true);
    EXPECT_TRUE(tasks().isLoadingAutostartDMs());
    HXAutostartManager::sharedManager().setIsLoadingAutostartDMs(false);
    EXPECT_FALSE(tasks().isLoadingAutostartDMs());
    EXPECT_EQ(tasks().isPromptingForContacts(), HXContactUploadManager::sharedManager().isPromptingForContacts());
    // A forwarded job does its manager's work: the server configuration is asked for.
    emulator->clearPosted();
    tasks().checkServerConfig();
    EXPECT_TRUE(waitUntil([&] { return !emulator->posted("/server.json", "GET").empty(); }, 60));
    HXGroupMembersManager::resetForTesting();
}

TEST_F(TaskManagerTest, JoiningByLinkSendsTheJoinRequestAndOpensTheGroup) {
    tasks().joinGroupWithJoinToken("", "tok");
    ASSERT_TRUE(waitUntil([&] { return emulator->posted("/join/", "POST").size() == 1; }, 60));
    EXPECT_EQ(emulator->posted("/join/", "POST")[0]["path"], "/groups//join/tok");
}

}  // namespace

namespace {

TEST_F(TaskManagerTest, VideoLinkThatAnswersAPageIsRefusedAndItsFileKept) {
    std::string url = emulator->rootURL() + "/not-a-video";
    emulator->answerNext(1, 200, {{"page", "<html><body>Not a video</body></html>"}}, "not-a-video");
    std::optional<std::optional<HXApplicationTaskManager::SaveError>> result;
    std::atomic<bool> done{false};
    tasks().saveVideoToCameraRollWithProgressBlockCompletionBlock(
        url, nullptr, [&](const std::optional<HXApplicationTaskManager::SaveError>& error) {
            result = error;
            done = true;
        });
    ASSERT_TRUE(waitUntil([&] { return done.load(); }, 60));
    ASSERT_TRUE(result.has_value());
    auto error = *result;
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "HXApplicationTaskManager");
    EXPECT_EQ(error->code, 123);
    EXPECT_NE(error->description.find(url), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(HXCache::sharedCache().tmpPathForVideoURL(url)));
}

TEST_F(TaskManagerTest, VideoDownloadFailureIsHandedOn) {
    emulator->failNext(1, 404);
    std::string url = emulator->rootURL() + "/video-store/missing.mp4";
    std::atomic<bool> done{false};
    std::optional<HXApplicationTaskManager::SaveError> error;
    tasks().saveVideoToCameraRollWithProgressBlockCompletionBlock(
        url, nullptr, [&](const std::optional<HXApplicationTaskManager::SaveError>& e) {
            error = e;
            done = true;
        });
    ASSERT_TRUE(waitUntil([&] { return done.load(); }, 60));
    EXPECT_TRUE(error.has_value());
    EXPECT_FALSE(std::filesystem::exists(HXCache::sharedCache().tmpPathForVideoURL(url) + ".part"));
    EXPECT_FALSE(std::filesystem::exists(HXCache::sharedCache().tmpPathForVideoURL(url)));
}

}  // namespace

namespace {

TEST_F(TaskManagerTest, PostLoginStepStartsTheSignedInServices) {
    HXAppDelegate::install();
    // The real-time client connects only for an active application.
    HXChatClient::setApplicationHooks({[] { return true; }, nullptr, nullptr});
    tasks().scheduleAllThePostLoginRegistrationStuff();
    EXPECT_TRUE(waitUntil([&] { return tasks().inboxRefreshRunCount() == 1; }, 60));
    EXPECT_TRUE(waitUntil([] { return HXChatClient::sharedClient()->isRunning(); }, 60));
    EXPECT_TRUE(waitUntil([] { return HXSettingsManager::sharedSettings().apnsId().has_value(); }, 60));
    EXPECT_TRUE(waitUntil([&] { return emulator->posted("v3/groups", "GET").size() >= 1; }, 60));
}

TEST_F(TaskManagerTest, LogoutCancelsThePendingDelayedStartup) {
    ManualClock clock;
    tasks().appBecameActive();
    HXApplicationTaskManager::flushBackgroundThread();
    tasks().logout();
    ASSERT_TRUE(waitUntil([&] { return tasks().logoutFinishCount() == 1; }, 60));
    clock.advance(15);
    settle();
    EXPECT_EQ(tasks().lazyStartupRunCount(), 0u);
}

// ---- handlers installed at launch ---------------------------------------------------------------

TEST_F(TaskManagerTest, InstalledHandlersLoadMessagePagesAndRefreshGroupsFromTheService) {
    HXApplicationTaskManager::installApplicationHandlers();
    HXOperationHandlers::updateMessagesForGroup("2001");
    HXOperationHandlers::updateMessagesForUser("1002");
    HXChatClientTaskRequests::updateGroup("2002");
    EXPECT_TRUE(waitUntil([&] { return emulator->posted("groups/2001/messages", "GET").size() == 1 &&
                                       emulator->posted("direct_messages", "GET").size() == 1 &&
                                       emulator->posted("groups/2002", "GET").size() == 1; },
                          60));
    auto direct = emulator->posted("direct_messages", "GET");
    ASSERT_EQ(direct.size(), 1u);
    EXPECT_EQ(direct[0]["query"]["other_user_id"], "1002");
    HXOperationHandlers::resetForTesting();
    HXChatClientTaskRequests::resetForTesting();
}

// Stored messages of one kind matching a predicate, counted on the data queue.
int countStored(const std::string& entity, const std::string& predicate) {
    auto count = std::make_shared<std::atomic<int>>(-1);
    auto done = std::make_shared<std::atomic<bool>>(false);
    HXBackgroundManager::sharedManager()->runBackgroundBlockCompletion(
        [count, entity, predicate] {
            auto found = HXDataManager::sharedInstance().entitiesPredicateKeyFieldValuePrefetchSortDescriptorsFetchLimit(
                entity, predicate, CDValue(), {}, {}, 0);
            count->store(found ? static_cast<int>(found->size()) : -1);
        },
        [done] { done->store(true); });
    waitUntil([done] { return done->load(); }, 60);
    return count->load();
}

// The pages of an index ("groups", "chats") the client asked for since the record was cleared.
std::vector<std::string> pagesAsked(ServiceEmulator& emulator, const std::string& index) {
    std::vector<std::string> pages;
    const std::string ending = "/" + index;
    for (const auto& request : emulator.posted(index, "GET")) {
        const std::string path = request.value("path", std::string());
        if (path.size() < ending.size() || path.compare(path.size() - ending.size(), ending.size(), ending) != 0) continue;
        const auto& page = request["query"]["page"];
        pages.push_back(page.is_string() ? page.get<std::string>() : page.dump());
    }
    return pages;
}

// A person in many more conversations than one inbox page loses nothing while the real-time
// connection is down: 30 groups (the least recent ones in the store) and 22 partners get a message
// during the gap, and another once the connection is back, delivered before the slow inbox answer
// arrives. Every conversation active during the gap fetches its newest page; the inbox is read
// newest first only as far as the first conversation older than the gap.
TEST_F(TaskManagerTest, AfterAGapEveryConversationActiveMeanwhileCatchesUp) {
    auto made = emulator->generate(45, 22, 1);
    const auto groupIds = made["group_ids"].get<std::vector<std::string>>();
    const auto partnerIds = made["partner_ids"].get<std::vector<std::string>>();
    const std::string friendId = made["friend_id"].get<std::string>();
    ASSERT_EQ(groupIds.size(), 45u);
    ASSERT_EQ(partnerIds.size(), 22u);
    HXApplicationTaskManager::installApplicationHandlers();
    tasks().updateInboxRightNow();
    ASSERT_TRUE(waitUntil([&] { return tasks().hasFullRefreshedInbox(); }, 60)) << "the first inbox refresh never ended";
    ASSERT_TRUE(waitUntil([] { return HXAPIClient::sharedClient().currentOperations().empty() &&
                                      HXAPIClient::sharedV3Client().currentOperations().empty(); }, 60))
        << "the first message loads never ended";
    drainDataQueue();
    ASSERT_GE(countStored("HXGroup", "groupId != nil"), 48);

    HXChatClient::setApplicationHooks({[] { return true; }, nullptr, nullptr});
    auto client = HXChatClient::sharedClient();
    client->start();
    ASSERT_TRUE(waitUntil([&] { return emulator->isSubscribed(client->clientId(), "/user/1001"); }, 60))
        << "the user channel was never subscribed";

    // The connection goes; what is published meanwhile reaches nobody.
    client->stop();
    ASSERT_TRUE(waitUntil([&] { return !client->webSocket(); }, 60));
    const std::vector<std::string> gapGroups(groupIds.begin() + 15, groupIds.end());
    for (const auto& id : gapGroups) emulator->injectMessage({{"group_id", id}, {"user_id", friendId}, {"text", "in the gap " + id}});
    for (const auto& id : partnerIds) emulator->injectMessage({{"sender_id", id}, {"recipient_id", "1001"}, {"text", "in the gap " + id}});
    emulator->clearPosted();

    // Back again; the inbox answers slowly (and its groups at the second try), and meanwhile the
    // conversations go on live.
    emulator->failNext(1, 500, "/\\/groups$/");
    emulator->delayNext(4000, 1, "/\\/groups$/");
    emulator->delayNext(4000, 1, "/\\/chats$/");
    client->start();
    ASSERT_TRUE(waitUntil([&] { return emulator->isSubscribed(client->clientId(), "/user/1001"); }, 60))
        << "the user channel was never subscribed again";
    for (const auto& id : gapGroups) emulator->injectMessage({{"group_id", id}, {"user_id", friendId}, {"text", "after the gap " + id}});
    for (const auto& id : partnerIds) emulator->injectMessage({{"sender_id", id}, {"recipient_id", "1001"}, {"text", "after the gap " + id}});

    const std::string gap = "message BEGINSWITH 'in the gap' AND typingNotification == 0";
    const std::string after = "message BEGINSWITH 'after the gap' AND typingNotification == 0";
    ASSERT_TRUE(waitUntil([&] { return countStored("HXLine", after) == 30 && countStored("HXDirectMessage", after) == 22; }, 60))
        << "delivered live: " << countStored("HXLine", after) << " group, " << countStored("HXDirectMessage", after) << " direct";
    ASSERT_TRUE(waitUntil([&] { return countStored("HXLine", gap) == 30 && countStored("HXDirectMessage", gap) == 22; }, 60))
        << "caught up: " << countStored("HXLine", gap) << " of 30 group messages, " << countStored("HXDirectMessage", gap)
        << " of 22 direct messages";

    // 48 groups and 24 conversations: two pages of each, the second reaching older ones (groups)
    // or the end of the list (conversations); no third. The groups' first page failed once, and
    // the retry (the whole inbox refresh, caught up from the same time) asked for both again.
    ASSERT_TRUE(waitUntil([] { return HXAPIClient::sharedClient().currentOperations().empty() &&
                                      HXAPIClient::sharedV3Client().currentOperations().empty(); }, 60));
    auto sorted = [](std::vector<std::string> pages) {
        std::sort(pages.begin(), pages.end());
        return pages;
    };
    EXPECT_EQ(sorted(pagesAsked(*emulator, "groups")), (std::vector<std::string>{"1", "1", "2"}));
    EXPECT_EQ(sorted(pagesAsked(*emulator, "chats")), (std::vector<std::string>{"1", "1", "2", "2"}));
    HXChatClient::setApplicationHooks({});
    HXOperationHandlers::resetForTesting();
    HXChatClientTaskRequests::resetForTesting();
}

TEST_F(TaskManagerTest, MessagePageRefreshRunsTheCallersBlockWhenItEnds) {
    auto done = std::make_shared<std::atomic<int>>(0);
    tasks().updateMessagesForGroupAndCompletionBlock("2001", [done] { done->fetch_add(1); });
    tasks().updateMessagesForUserAndCompletionBlock("1002", [done] { done->fetch_add(1); });
    EXPECT_TRUE(waitUntil([done] { return done->load() == 2; }, 60));
    EXPECT_EQ(emulator->posted("groups/2001/messages", "GET").size(), 1u);
}

TEST_F(TaskManagerTest, SignedInDelayedStartupAsksForRecentRelationshipsAndTheServerConfiguration) {
    HXAppDelegate::install();
    tasks().lazyStartupDelayed();
    EXPECT_TRUE(waitUntil([&] { return !emulator->posted("relationships", "GET").empty() &&
                                       !emulator->posted("server.json", "GET").empty(); },
                          60));
}

}  // namespace
