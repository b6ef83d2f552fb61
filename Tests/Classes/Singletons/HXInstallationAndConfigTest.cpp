// The installation record and the operators' two files, against the emulator: created, then
// updated on 409; sent once when nothing changed; the feature flags read into the settings; the
// announcements shown once, and only web addresses opened.
#include "Tests/Classes/Network/RestTestFixture.h"

#include "Platform/Foundation/NSObjectPerform.h"
#include "Classes/Singletons/HXInstallationManager.h"
#include "Classes/Singletons/HXServerConfigManager.h"
#include "Classes/Views/HXAlertView.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Tests/Support/DiagnosticLog.h"
#include "Classes/Controllers/Shell/HXWebViewController.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIWindow.h"
#include "Tests/Support/ScreenCalls.h"

using namespace HuxloTest;

namespace {

// Starts each test as a fresh install: no stored record, a known device id and a signed-in user.
class HXInstallationTest : public RestTest {
protected:
    void SetUp() override {
        RestTest::SetUp();
        // The stored record is what the manager compares with the current one. A copy left by an
        // earlier test could make the first run send nothing.
        NSUserDefaults::standardUserDefaults().removeObjectForKey(kHXInstallationKey);
        // This id is used twice: as client_id in the record and as the last part of the update
        // path, "/installations/device-abc".
        HXSettingsManager::sharedSettings().setDeviceIdSaveToKeychain("device-abc", false);
        HXSettingsManager::sharedSettings().user()->setUserId("1001");
    }
    // The record is stored after the service has accepted it, so its presence shows that the whole
    // exchange is over. This works only while the key was empty beforehand.
    bool waitForStored() {
        return waitUntil([] { return !NSUserDefaults::standardUserDefaults().objectForKey(kHXInstallationKey).is_null(); }, 60);
    }
};

TEST_F(HXInstallationTest, AFirstRunCreatesTheRecordAndASecondRunSendsNothing) {
    auto record = HXInstallationManager::currentInstallation();
    EXPECT_EQ(record["client_id"], "device-abc");
    EXPECT_EQ(record["user_id"], "1001");
    EXPECT_EQ(record["platform"], "iOS");
    EXPECT_EQ(record["manufacturer"], "Apple");
    // Without the calling application the key is absent, never false.
    EXPECT_FALSE(record.contains("voxlet_installed"));

    HXInstallationManager::makeSureInstallationOnTheServerIsUpToDate();
    ASSERT_TRUE(waitForStored());
    auto posts = emulator->posted("installations", "POST");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["body"]["installation"]["client_id"], "device-abc");
    // What is stored equals the record built before sending. That equality is how the second run
    // finds nothing new to send.
    EXPECT_EQ(NSUserDefaults::standardUserDefaults().objectForKey(kHXInstallationKey), record);

    emulator->clearPosted();
    HXInstallationManager::makeSureInstallationOnTheServerIsUpToDate();
    // A request that is not sent gives nothing to wait for. Running an empty block to its end on
    // the background thread and then draining the data queue gives the second run its chance to
    // post before the check.
    performOnThread(HXBackgroundManager::backgroundRunLoopThread(), [] {}, true);
    drainDataQueue();
    EXPECT_TRUE(emulator->posted("installations").empty());
}

TEST_F(HXInstallationTest, AKnownClientIdTurnsTheCreateIntoAnUpdate) {
    // The record exists on the service, but this install forgot it (as after a sign-out).
    HXInstallationManager::makeSureInstallationOnTheServerIsUpToDate();
    ASSERT_TRUE(waitForStored());
    // Removes only the local copy; the emulator still knows the client id. The next run therefore
    // tries to create the record and is answered with a conflict.
    NSUserDefaults::standardUserDefaults().removeObjectForKey(kHXInstallationKey);
    // An empty user id leaves the key out of the record altogether, both in the update that is
    // sent and in the copy that is stored.
    HXSettingsManager::sharedSettings().user()->setUserId("");
    emulator->clearPosted();

    HXInstallationManager::makeSureInstallationOnTheServerIsUpToDate();
    ASSERT_TRUE(waitForStored());
    auto posts = emulator->posted("installations", "POST");
    // One call leads to two requests: the create is refused with 409, then the same record goes to
    // the path that ends in the device id.
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0]["path"], "/installations");
    EXPECT_EQ(posts[0]["status"], 409);
    EXPECT_EQ(posts[1]["path"], "/installations/device-abc");
    EXPECT_FALSE(posts[1]["body"]["installation"].contains("user_id"));
    EXPECT_FALSE(NSUserDefaults::standardUserDefaults().objectForKey(kHXInstallationKey).contains("user_id"));
}

TEST_F(HXInstallationTest, AFailedCreateStoresNothingAndAChangeIsSentAsAnUpdate) {
    // Fails a single request, so the second attempt below goes through without further setup.
    emulator->failNext(1, 500, "/installations");
    HXInstallationManager::makeSureInstallationOnTheServerIsUpToDate();
    ASSERT_TRUE(waitUntil([&] { return emulator->posted("installations").size() == 1; }, 60));
    drainDataQueue();
    // Keeping the key empty after a failure is what makes the next run try again. A stored copy
    // would look up to date.
    EXPECT_TRUE(NSUserDefaults::standardUserDefaults().objectForKey(kHXInstallationKey).is_null());

    HXInstallationManager::makeSureInstallationOnTheServerIsUpToDate();
    ASSERT_TRUE(waitForStored());
    HXSettingsManager::sharedSettings().user()->setUserId("1002");
    emulator->clearPosted();
    HXInstallationManager::makeSureInstallationOnTheServerIsUpToDate();
    // A record is already stored at this point, so waitForStored would return at once with the old
    // one. The wait looks for the new user id instead.
    ASSERT_TRUE(waitUntil([] {
        return NSUserDefaults::standardUserDefaults().objectForKey(kHXInstallationKey).value("user_id", "") == "1002";
    }, 60));
    auto posts = emulator->posted("installations", "POST");
    // With a stored record the manager goes straight to the update path, with no create and no 409
    // before it.
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["path"], "/installations/device-abc");
}

// Points both operator files at the emulator and replaces the presenter with one that records
// pages, messages and opened addresses, so tests can check what the user would see without any
// screen.
class HXServerConfigTest : public RestTest {
protected:
    void SetUp() override {
        RestTest::SetUp();
        auto& defaults = NSUserDefaults::standardUserDefaults();
        defaults.setObjectForKey(emulator->rootURL(), kHXFeatureFlagsBaseURLKey);
        defaults.setObjectForKey(emulator->baseURL(ServiceEmulator::Host::Web), kHXServerConfigWebSiteURLKey);
        // These two keys hold the ids of the last announcement and popup handled. Left over from
        // another test, they could make an alert count as already shown.
        defaults.removeObjectForKey(kHXConfigLastAnnouncementKey);
        defaults.removeObjectForKey(kHXConfigLastAlertKey);
        HXServerConfigManager::Presenter presenter;
        presenter.showModalWebView = [this](const std::string& url, bool dismissable, bool clear) {
            pages.push_back({url, dismissable, clear});
        };
        // Answers as a user who confirms at once, so an address that passes the check lands in
        // opened during the same call.
        presenter.showConfirm = [this](const std::string& message, const std::string&, const std::string&,
                                       std::function<void()> confirm) {
            boxes.push_back(message);
            if (confirm) confirm();
        };
        presenter.showNotice = [this](const std::string& message, const std::string&) { boxes.push_back(message); };
        presenter.openURL = [this](const std::string& url) {
            opened.push_back(url);
            return true;
        };
        HXServerConfigManager::setPresenter(presenter);
    }
    void TearDown() override {
        // The recording presenter captures this fixture, so it has to be removed before the
        // fixture is destroyed.
        HXServerConfigManager::resetForTesting();
        RestTest::TearDown();
    }
    // Returns true once the block has run. The block also runs when the file is missing, which the
    // 404 case depends on.
    bool readFlags() {
        bool done = false;
        HXServerConfigManager::updateKillSwitchesWithBlock([&] { done = true; });
        return waitUntil([&] { return done; }, 60);
    }
    // Runs the configuration check once, until its answer has been handled (the client logs it on
    // the main queue before handling it), then lets the boxes it queued reach the main queue.
    void checkConfig() {
        HuxloTest::DiagnosticLogReader log;
        HXServerConfigManager::checkServerConfig();
        // A failed ASSERT leaves only this helper. The calling test goes on and its own checks
        // then fail as well.
        ASSERT_TRUE(waitUntil([&] { return log.count("got config") > 0; }, 60)) << "the configuration's answer was never handled";
        runFor(0.1);
    }
    // The arguments of one showModalWebView call, kept so that the flags can be checked together
    // with the address.
    struct Page {
        std::string url;
        bool dismissable;
        bool clear;
    };
    std::vector<Page> pages;
    std::vector<std::string> boxes;
    std::vector<std::string> opened;
};

TEST_F(HXServerConfigTest, TheFlagsFileSetsTheSwitchesAndAMissingFileTurnsTheRowsOff) {
    auto& settings = HXSettingsManager::sharedSettings();
    // The file says whether a feature is on, while a kill switch says whether it is off, so the
    // values turn around: "gallery" false gives galleryKillSwitch true, and "new_users" true gives
    // autostartDMsNewUserKillSwitch false.
    emulator->settings({{"feature_flags",
                         {{"gallery", false},
                          {"sampled_analytics", {{"send_user_data", false}}},
                          {"autostart-dms", {{"new_users", true}, {"start_date", 1500000000}}}}}});
    ASSERT_TRUE(readFlags());
    EXPECT_TRUE(settings.galleryKillSwitch());
    EXPECT_TRUE(settings.sampledAnalyticsKillSwitch());
    EXPECT_FALSE(settings.sampledAnalyticsAdminKillSwitch());
    EXPECT_FALSE(settings.autostartDMsNewUserKillSwitch());
    // The file has no key for existing users. This feature is off unless the file turns it on,
    // unlike the gallery, which is on unless the file turns it off.
    EXPECT_TRUE(settings.autostartDMsExistingUserKillSwitch());
    EXPECT_EQ(settings.autostartDMsNewUserKillSwitchDate()->timeIntervalSince1970(), 1500000000.0);

    // The values read above are not kept when the file is missing. Each switch goes back to its
    // default, so the gallery is on again and both autostart groups are off.
    emulator->failNext(1, 404, "/huxlo-feature-flags/");
    ASSERT_TRUE(readFlags());
    EXPECT_FALSE(settings.galleryKillSwitch());
    EXPECT_FALSE(settings.sampledAnalyticsKillSwitch());
    EXPECT_TRUE(settings.autostartDMsNewUserKillSwitch());
    EXPECT_TRUE(settings.autostartDMsExistingUserKillSwitch());
    // Without a start date in the file the setting gives the distant future, a date that no user's
    // start can have reached.
    EXPECT_EQ(*settings.autostartDMsNewUserKillSwitchDate(), Date::distantFuture());
}

TEST_F(HXServerConfigTest, FlagsTextsThatAreNotObjectsGiveTheDefaults) {
    // The last text is a valid object whose values have the wrong type. A 3 in place of the
    // autostart object and a null gallery are treated as if the keys were missing.
    for (const char* text : {"", "[]", "not json", "{\"autostart-dms\": 3, \"gallery\": null}"}) {
        SCOPED_TRACE(text);
        auto s = HXServerConfigManager::killSwitchesFromText(text);
        EXPECT_FALSE(s.gallery);
        EXPECT_FALSE(s.sampledAnalytics);
        EXPECT_TRUE(s.autostartDMsNewUser);
        EXPECT_TRUE(s.autostartDMsExistingUser);
        EXPECT_FALSE(s.autostartDMsNewUserDate.has_value());
    }
    // A file with a single key changes that switch and leaves the others at their defaults.
    auto onlyGallery = HXServerConfigManager::killSwitchesFromText("{\"gallery\": false}");
    EXPECT_TRUE(onlyGallery.gallery);
    EXPECT_TRUE(onlyGallery.autostartDMsNewUser);
    EXPECT_TRUE(onlyGallery.autostartDMsExistingUser);
}

TEST_F(HXServerConfigTest, HugeNumbersInTheFlagsAndTheConfigurationAreReadWithoutEndingTheProcess) {
    struct Case {
        const char* text;
        bool galleryOff;
    };
    // What counts is whether the value is zero, not how long it is. Twenty zeros switch the
    // gallery off just as "0" does, while twenty nines exceed the 64-bit range and still count as
    // on. The word "yes" does not switch it off either.
    for (auto c : {Case{R"({"gallery": "99999999999999999999"})", false}, Case{R"({"gallery": "00000000000000000000"})", true},
                   Case{R"({"gallery": 99999999999999999999})", false}, Case{R"({"gallery": 1e308})", false},
                   Case{R"({"gallery": "0"})", true}, Case{R"({"gallery": "yes"})", false}}) {
        SCOPED_TRACE(c.text);
        auto s = HXServerConfigManager::killSwitchesFromText(c.text);
        EXPECT_EQ(s.gallery, c.galleryOff);
    }
    auto huge = HXServerConfigManager::killSwitchesFromText(
        R"({"autostart-dms": {"new_users": "99999999999999999999", "start_date": "1e999"}})");
    // A huge non-zero value still means on, so the kill switch is false. The start date 1e999 is
    // beyond what a double can hold, and it gives no date at all.
    EXPECT_FALSE(huge.autostartDMsNewUser);
    EXPECT_FALSE(huge.autostartDMsNewUserDate.has_value());
    // An announcement id far past 32 bits is clamped, not undefined.
    HXServerConfigManager::handleServerConfig({{"web_alert", {{"id", 1e300}, {"url", "https://huxlo.test/a"}}}});
    HXServerConfigManager::handleServerConfig({{"popup_alert", {{"id", "99999999999999999999"}, {"message", "Hi"}}}});
    // 2147483647 is the largest signed 32-bit value, where 1e300 ends up. The popup in the second
    // call has its own key and leaves this one alone.
    EXPECT_EQ(NSUserDefaults::standardUserDefaults().integerForKey(kHXConfigLastAnnouncementKey), 2147483647);
}

TEST_F(HXServerConfigTest, APopupWithoutAConfirmAddressIsAOneButtonBoxThatCloses) {
    HXServerConfigManager::resetForTesting();  // the client's own presenter
    HXAlertView::resetForTesting();
    HXServerConfigManager::handleServerConfig({{"popup_alert", {{"id", 9}, {"message", "Maintenance tonight"}}}});
    // The box reaches the screen later than the call that asks for it, so the test waits before
    // reading its labels.
    ASSERT_TRUE(waitUntil([] { return HXAlertView::isBoxOnScreen(); }));
    auto* box = HXAlertView::boxOnScreen();
    EXPECT_EQ(box->messageLabel()->text(), "Maintenance tonight");
    EXPECT_FALSE(box->confirmButton()->isHidden());
    EXPECT_EQ(box->confirmButton()->title(), std::optional<std::string>("OK"));
    EXPECT_TRUE(box->cancelButton()->isHidden());
    // The box on screen is handed out as const. The cast lets the test call the button's handler
    // directly, as a tap would.
    const_cast<HXAlertView*>(box)->confirmButtonHit();
    EXPECT_TRUE(waitUntil([] { return !HXAlertView::isBoxOnScreen(); }, 60));
}

TEST_F(HXServerConfigTest, AnAnnouncementIsShownOnceThenThePopupGetsItsTurn) {
    // Both alerts are present in every check of this test, so the stored ids alone decide what
    // each one shows. "dismissible" is the text "false" and still has to be read as a boolean.
    emulator->settings({{"server_config",
                         {{"web_alert", {{"id", 3}, {"url", "https://huxlo.test/news"}, {"dismissible", "false"}}},
                          {"popup_alert", {{"id", 7}, {"message", "Hello"}, {"confirm_url", "https://huxlo.test/go"}}}}}});
    checkConfig();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].url, "https://huxlo.test/news");
    EXPECT_FALSE(pages[0].dismissable);
    EXPECT_TRUE(pages[0].clear);
    // A check that shows the announcement stops there, so the user does not get a page and a box
    // at the same time.
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(NSUserDefaults::standardUserDefaults().integerForKey(kHXConfigLastAnnouncementKey), 3);

    // Announcement 3 is now the stored one and is skipped, which lets popup 7 through. The
    // recording presenter confirms it at once, so its address is opened.
    checkConfig();
    EXPECT_EQ(pages.size(), 1u);
    ASSERT_EQ(boxes, std::vector<std::string>{"Hello"});
    EXPECT_EQ(opened, std::vector<std::string>{"https://huxlo.test/go"});
    EXPECT_EQ(NSUserDefaults::standardUserDefaults().integerForKey(kHXConfigLastAlertKey), 7);

    // Both ids are stored by now, so a third check adds neither a page nor a box.
    checkConfig();
    EXPECT_EQ(pages.size(), 1u);
    EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(HXServerConfigTest, ShowOnceFalseRepeatsAndAnAlertWithoutIdIsNeverShown) {
    // The announcement has no id, so there is nothing to remember it by and it is left out. It
    // does not hold back the popup, which appears in the very first check.
    emulator->settings({{"server_config", {{"web_alert", {{"url", "https://huxlo.test/a"}}},
                                           {"popup_alert", {{"id", 2}, {"show_once", "false"}, {"message", "Again"}}}}}});
    checkConfig();
    checkConfig();
    EXPECT_TRUE(pages.empty());
    // Popup 2 comes twice with the same id because "show_once" is false, here again given as text.
    EXPECT_EQ(boxes, (std::vector<std::string>{"Again", "Again"}));
    EXPECT_TRUE(opened.empty());
}

TEST_F(HXServerConfigTest, OnlyWebAddressesFromTheConfigurationAreOpened) {
    // Each alert carries an address that is not a web address, to check the page and the confirm
    // button separately.
    emulator->settings({{"server_config",
                         {{"web_alert", {{"id", 1}, {"url", "file:///etc/passwd"}}},
                          {"popup_alert", {{"id", 1}, {"message", "Go"}, {"confirm_url", "javascript:alert(1)"}}}}}});
    checkConfig();
    EXPECT_TRUE(pages.empty());
    // The announcement counts as handled.
    EXPECT_EQ(NSUserDefaults::standardUserDefaults().integerForKey(kHXConfigLastAnnouncementKey), 1);
    // Since the refused announcement was stored as handled, this check moves on to the popup.
    // Otherwise a bad address would hold the popup back at every check.
    checkConfig();
    // The message is still shown when its address is refused; confirming it simply opens nothing.
    EXPECT_EQ(boxes, std::vector<std::string>{"Go"});
    EXPECT_TRUE(opened.empty());
    for (auto [url, ok] : std::vector<std::pair<std::string, bool>>{
             {"https://a.test/x", true}, {"HTTP://a.test", true}, {"mailto:a@b.test", false}, {"tel:123", false},
             {"huxlo://group/1", false}, {"", false}, {"https:", false}}) {
        EXPECT_EQ(HXServerConfigManager::isOpenableAddress(url), ok) << url;
    }
}

}  // namespace

TEST_F(HXServerConfigTest, WithoutAnInstalledPresenterTheAnnouncedPageOpensInTheBrowser) {
    // Removes the recording presenter from SetUp, so this test runs the client's own path to the
    // screen.
    HXServerConfigManager::resetForTesting();
    // The in-app browser is a modal screen, so a visible window with the main view controller has
    // to exist for it to appear on.
    auto window = UIWindow::create(UIScreen::mainScreen()->bounds());
    window->setRootViewController(HXViewManager::sharedManager().mainViewController());
    window->makeKeyAndVisible();
    // Clears calls recorded while the window was being set up, so the search below sees what the
    // check itself caused.
    clearScreenCalls();
    // The page is on the emulator, so the browser has no need to go out to a real site.
    const std::string page = emulator->rootURL() + "/news";
    emulator->settings(
        {{"server_config", {{"web_alert", {{"id", 4}, {"url", page}, {"dismissible", "true"}}}}}});
    checkConfig();
    auto calls = screenCalls();
    // The record holds a placeholder for the address and names the flags that were set, so this
    // confirms that "dismissible" arrived as true. The address itself is checked on the browser.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "showModalWebView <address> dismissable clear"), calls.end());
    std::shared_ptr<HXWebViewController> browser;
    // The browser appears some time after the call. The assignment inside the condition keeps the
    // found screen for the checks that follow.
    ASSERT_TRUE(waitUntil([&] { return (browser = std::dynamic_pointer_cast<HXWebViewController>(topModalScreen())) != nullptr; }, 10))
        << "the announced page opens in the in-app browser";
    ASSERT_TRUE(browser->currentURL());
    EXPECT_EQ(browser->currentURL()->absoluteString(), page);
    // A dismissible page must keep its Done button, as the user would otherwise have no button to
    // close it with.
    EXPECT_FALSE(browser->hideDoneButton());
    // The modals go first and get half a second to leave. The window then lets go of the main view
    // controller before the view manager is reset, so no later test finds this screen still
    // attached.
    HXViewManager::sharedManager().dismissAllModals();
    runFor(0.5);
    window->setRootViewController(nullptr);
    window->setHidden(true);
    HXViewManager::resetForTesting();
}
