// The account road end to end against the service emulator: the splash's look-up, the sign-up
// form, the phone number and PIN screens, log-in with a right and a wrong password, the text-
// message verification's polling; what the session holds afterwards is read back from the user
// defaults and the keychain. Each screen is also drawn headlessly, empty and with a failure shown,
// to build/<preset>/screens/.
#include "Tests/Classes/Singletons/AppControlTestFixture.h"
#include "Tests/Support/ScreenShots.h"

#include "Classes/Controllers/Account/HXAccountSupport.h"
#include "Classes/Controllers/Account/HXAltPhoneViewController.h"
#include "Classes/Controllers/Account/HXCountryCodeController.h"
#include "Classes/Controllers/Account/HXLoginViewController.h"
#include "Classes/Controllers/Account/HXLongPINViewController.h"
#include "Classes/Controllers/Account/HXPINViewController.h"
#include "Classes/Controllers/Account/HXRegistrationViewController.h"
#include "Classes/Controllers/Account/HXSplashViewController.h"
#include "Classes/Controllers/Onboarding/HXUpgradeLatestViewController.h"
#include "Classes/Controllers/Shell/HXiPhoneRootViewController.h"
#include "Classes/Singletons/HXInstallationManager.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/HXCheckbox.h"
#include "Classes/Views/HXUnreadLabel.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/SA_ActionSheet.h"
#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/NSLocale.h"
#include "Platform/MessageUI/MFComposeFormViewController.h"
#include "Platform/MessageUI/MFMessageComposeViewController.h"
#include "Platform/MessageUI/MFOutbox.h"
#include "Classes/Singletons/HXTracker.h"
#include "Platform/System/AnalyticsSink.h"
#include "Platform/UIKit/UIActivityIndicatorView.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UITextField.h"
#include "Platform/UIKit/UITextView.h"
#include "Platform/Media/ImageCodec.h"
#include "Platform/System/ALAssetsLibrary.h"
#include "Platform/System/FBSession.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIMenuController.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UIScreenHost.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UITableViewCell.h"
#include "Platform/UIKit/UIWindow.h"

#include <cstdlib>
#include <filesystem>

using namespace HuxloTest;

namespace {

class AccountScreensTest : public AppControlTest {
protected:
    void SetUp() override {
        AppControlTest::SetUp();
        auto& settings = HXSettingsManager::sharedSettings();
        settings.resetToken();
        settings.setUser(HXDeviceUser::create());
        settings.saveSettings();
        NSLocale::setCurrentLocaleIdentifier("en_GB");
        emulator->settings({{"texts_verify_after_polls", 0}});
        UIMenuController::sharedMenuController().reset();
        window = UIWindow::create(UIScreen::mainScreen()->bounds());
        window->setRootViewController(HXViewManager::sharedManager().mainViewController());
        window->makeKeyAndVisible();
        HXViewManager::sharedManager().bootstrap();
    }
    void TearDown() override {
        // The splash's installation record goes out on the background thread: it ends here, not
        // in the next test.
        settle();
        // The user defaults outlive a test in this process: what these tests wrote goes.
        auto& defaults = NSUserDefaults::standardUserDefaults();
        for (const char* key : {kHXInstallationKey, kHXUserFlagJustRegisteredKey, kHXFacebookBaseURLKey, "HXFlashMode"}) {
            defaults.removeObjectForKey(key);
        }
        dropBox();
        UIMenuController::sharedMenuController().reset();
        if (window) window->setRootViewController(nullptr);
        window.reset();
        NSLocale::setCurrentLocaleIdentifier("en_US");
        HXViewManager::resetForTesting();
        AppControlTest::TearDown();
    }

    static std::shared_ptr<UINavigationController> stack() {
        return std::dynamic_pointer_cast<UINavigationController>(HXViewManager::sharedManager().iPhoneController()->centerController());
    }
    template <class Screen>
    static std::shared_ptr<Screen> waitForTop(double seconds = 60) {
        std::shared_ptr<Screen> found;
        waitUntil([&] {
            auto nav = stack();
            found = nav ? std::dynamic_pointer_cast<Screen>(nav->topViewController()) : nullptr;
            return found != nullptr;
        }, seconds);
        return found;
    }
    static std::string boxText() {
        auto box = HXAlertView::boxOnScreen();
        return box && box->messageLabel() ? box->messageLabel()->text() : std::string();
    }
    static bool waitForBox(const std::string& text, double seconds = 60) {
        return waitUntil([&] { return boxText() == text; }, seconds);
    }
    // Puts the notice on screen away at once, so the next one can show.
    static void dropBox() {
        if (auto box = HXAlertView::boxOnScreen()) const_cast<HXAlertView*>(box)->hide();
        HXAlertView::resetForTesting();
    }
    static std::optional<std::string> keychainToken() {
        return Keychain::passwordForServiceAccount(HXSettingsManager::keychainServiceName(), "huxlouser");
    }
    static bool signedIn() { return HXSettingsManager::sharedSettings().userIsLoggedIn(); }
    // The saved session as the next launch reads it.
    static nlohmann::json savedUser() { return NSUserDefaults::standardUserDefaults().objectForKey("user"); }
    void picture(const std::string& name) {
        UIScreenHost::shared().settleAndWritePNG(screenshotPath(name), 0.0, 5.0);
    }
    std::shared_ptr<HXSplashViewController> splash() {
        return std::dynamic_pointer_cast<HXSplashViewController>(HXViewManager::sharedManager().centerController());
    }
    // From the splash to the sign-up form with a new address.
    std::shared_ptr<HXRegistrationViewController> reachRegistration(const std::string& email) {
        auto s = splash();
        s->emailField()->setText("  " + email + " ");
        EXPECT_TRUE(s->maybeStartLookup());
        return waitForTop<HXRegistrationViewController>();
    }
    // A registration made on the emulator, as the screens after the form get it.
    nlohmann::json registrationFor(const std::string& email, const std::string& phone = "") {
        auto r = emulator->request("POST", "/registrations/email_create",
                                   nlohmann::json{{"registration", {{"email", email}}}}.dump(), "application/json", "");
        auto record = nlohmann::json::parse(r.body)["response"]["registration"];
        emulator->request("POST", "/registrations/" + record["id"].get<std::string>() + "/" + record["long_pin"].get<std::string>(),
                          nlohmann::json{{"registration", {{"name", "Tess Ting"}, {"password", "secret1"}}}}.dump(),
                          "application/json", "");
        if (!phone.empty()) {
            emulator->request("POST",
                              "/registrations/" + record["id"].get<std::string>() + "/" + record["long_pin"].get<std::string>() + "/send_pin",
                              nlohmann::json{{"registration", {{"phone_number", phone}}}}.dump(), "application/json", "");
        }
        return record;
    }
    void push(const std::shared_ptr<UIViewController>& screen) {
        stack()->setNavigationBarHidden(false);
        stack()->pushViewControllerAnimated(screen, false);
        screen->view();
    }

    std::shared_ptr<UIWindow> window;
};

TEST_F(AccountScreensTest, SignUpWithAPinEndsSignedInWithTheSessionSaved) {
    ASSERT_TRUE(splash());
    picture("splash");
    auto registration = reachRegistration("newcomer@huxlo.test");
    ASSERT_TRUE(registration);
    // The look-up sent the trimmed address, and the form shows it, not editable.
    auto lookups = emulator->posted("/registrations/email_create", "POST");
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0]["body"]["registration"]["email"], "newcomer@huxlo.test");
    EXPECT_EQ(registration->email()->text(), "newcomer@huxlo.test");
    EXPECT_FALSE(registration->email()->isEnabled());
    EXPECT_TRUE(registration->syncCheckbox()->checked());
    EXPECT_FALSE(registration->termsCheckbox()->checked());
    picture("registration");
    // Done puts the keyboard away and brings back the options.
    registration->tappedDoneButton();
    EXPECT_FALSE(registration->showingDoneButton());
    picture("registration-options");

    // The form's checks, in their order, each stopping the first failure.
    struct Check {
        bool terms;
        std::string name, password, shown;
    } checks[] = {
        {false, "", "", "Please accept the terms to continue."},
        {true, "  Nia  ", "secret1", "Please enter your first and last name."},
        {true, "Nia Ode", "  abcde ", "Your password needs at least 6 characters."},
    };
    for (const auto& c : checks) {
        SCOPED_TRACE(c.shown);
        dropBox();
        registration->termsCheckbox()->setChecked(c.terms);
        registration->name()->setText(c.name);
        registration->password()->setText(c.password);
        registration->attemptRegister();
        EXPECT_EQ(boxText(), c.shown);
    }
    picture("registration-error");
    dropBox();
    EXPECT_TRUE(emulator->posted("/registrations/", "POST").size() == 1u);

    // Two words with two spaces between are a full name; the password goes as typed.
    registration->name()->setText("Nia  Ode");
    registration->password()->setText(" secret1 ");
    registration->attemptRegister();
    // Outside the United States the phone number screen follows at once.
    auto phone = waitForTop<HXAltPhoneViewController>();
    ASSERT_TRUE(phone);
    auto updates = emulator->posted("/registrations/", "POST");
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[1]["body"]["registration"]["password"], " secret1 ");
    EXPECT_TRUE(NSUserDefaults::standardUserDefaults().boolForKey(kHXUserFlagJustRegisteredKey));
    EXPECT_EQ(phone->countryCode()->text(), "+44");
    dropBox();
    picture("phone-number");

    // Not a number: refused before any request.
    phone->phoneNumber()->setText("");
    phone->attemptContinue();
    EXPECT_EQ(boxText(), "Please enter a valid phone number.");
    picture("phone-number-error");
    dropBox();
    phone->phoneNumber()->setText("7700900123");
    phone->attemptContinue();
    auto pin = waitForTop<HXPINViewController>();
    ASSERT_TRUE(pin);
    EXPECT_EQ(pin->userPhone(), "+44 7700900123");
    EXPECT_EQ(pin->title(), "+44 7700900123");
    EXPECT_TRUE(pin->navigationItem()->rightBarButtonItem());
    dropBox();
    picture("pin");

    // A wrong PIN keeps the person on the screen, signed out; the right one signs in.
    pin->pin()->setText("9999");
    pin->attemptContinue();
    ASSERT_TRUE(waitForBox("That PIN is not right"));
    picture("pin-error");
    EXPECT_FALSE(signedIn());
    dropBox();
    pin->pin()->setText("1234");
    pin->attemptContinue();
    ASSERT_TRUE(waitUntil([] { return signedIn(); }, 60));
    EXPECT_TRUE(keychainToken().has_value());
    EXPECT_EQ(*keychainToken(), HXSettingsManager::sharedSettings().token());
    auto saved = savedUser();
    ASSERT_TRUE(saved.is_object());
    EXPECT_EQ(saved.value("name", ""), "Nia  Ode");
    EXPECT_EQ(saved.value("email", ""), "newcomer@huxlo.test");
    // The signed-in screens replaced the account screens.
    EXPECT_TRUE(waitUntil([] { return !std::dynamic_pointer_cast<HXSplashViewController>(HXViewManager::sharedManager().centerController()); }));
}

TEST_F(AccountScreensTest, AKnownAddressLogsInOnlyWithTheRightPasswordAndKeepsNoHalfSession) {
    auto s = splash();
    s->emailField()->setText("demo@huxlo.test");
    // A slow lookup shows that it is still looking; that notice goes as the login screen comes.
    emulator->delayNext(2500, 1, "registrations/email_create");
    s->maybeStartLookup();
    ASSERT_TRUE(waitForBox("Still looking up your address…"));
    auto login = waitForTop<HXLoginViewController>();
    ASSERT_TRUE(login);
    EXPECT_EQ(login->username(), "demo@huxlo.test");
    EXPECT_EQ(login->usernameLabel()->text(), "demo@huxlo.test");
    EXPECT_TRUE(waitUntil([] { return !HXAlertView::isBoxOnScreen(); })) << boxText();
    picture("login");

    login->password()->setText("wrong-password");
    login->attemptLogin();
    ASSERT_TRUE(waitForBox("Wrong e-mail address or password."));
    EXPECT_TRUE(login->password()->isEnabled());
    EXPECT_FALSE(signedIn());
    picture("login-error");
    dropBox();

    // The token answer is right but the user cannot be loaded: nothing is kept.
    emulator->failNext(1, 500, "/users/me");
    login->password()->setText("demo-password");
    login->attemptLogin();
    ASSERT_TRUE(waitForBox("Wrong e-mail address or password."));
    EXPECT_FALSE(signedIn());
    EXPECT_FALSE(keychainToken().has_value());
    dropBox();

    login->attemptLogin();
    ASSERT_TRUE(waitUntil([] { return signedIn(); }, 60));
    EXPECT_EQ(HXSettingsManager::sharedSettings().token(), ServiceEmulator::demoToken);
    EXPECT_EQ(keychainToken().value_or(""), ServiceEmulator::demoToken);
    EXPECT_EQ(savedUser().value("id", nlohmann::json()).dump(), nlohmann::json(ServiceEmulator::demoUserId).dump());
    auto tokens = emulator->posted("/access_tokens", "POST");
    ASSERT_FALSE(tokens.empty());
    EXPECT_EQ(tokens.back()["body"]["password"], "demo-password");
}

// The what's-new slides after a log-in, with the onboarding flags as the demo's defaults script
// leaves them in a home: a newcomer's home (scripts/run --signed-out) shows them once, the
// signed-in demo's home has seen them.
TEST_F(AccountScreensTest, ALogInShowsTheWhatsNewSlidesOnceWhereTheHomeHasNotSeenThem) {
    struct Case {
        bool newcomersHome;
        bool slides;
    } cases[] = {{true, true}, {false, false}};
    auto root = HXViewManager::sharedManager().mainViewController();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.newcomersHome ? "a --signed-out home" : "the signed-in demo's home");
        const std::string scratch = FileSystem::temporaryDirectory() + "/demo-home";
        std::filesystem::remove_all(scratch);
        const std::string command = std::string("node '") + HUXLO_SOURCE_DIR + "/scripts/demo-defaults.js' '" + scratch +
                                    "' '" + emulator->rootURL() + "'" + (c.newcomersHome ? " --signed-out" : "") +
                                    " >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        auto written = nlohmann::json::parse(FileSystem::readFile(scratch + "/config/defaults.json").value_or("{}"));
        auto& defaults = NSUserDefaults::standardUserDefaults();
        defaults.removeObjectForKey(kHXUserFlagHasUsedVersion44Key);
        if (written.contains(kHXUserFlagHasUsedVersion44Key)) {
            defaults.setBoolForKey(written[kHXUserFlagHasUsedVersion44Key].get<bool>(), kHXUserFlagHasUsedVersion44Key);
        }
        auto& settings = HXSettingsManager::sharedSettings();
        settings.resetToken();
        settings.setUser(HXDeviceUser::create());
        HXViewManager::sharedManager().bootstrap();
        ASSERT_TRUE(waitUntil([&] { return splash() != nullptr; }));

        auto s = splash();
        s->emailField()->setText("demo@huxlo.test");
        s->maybeStartLookup();
        auto login = waitForTop<HXLoginViewController>();
        ASSERT_TRUE(login);
        login->password()->setText("demo-password");
        login->attemptLogin();
        ASSERT_TRUE(waitUntil([] { return signedIn(); }, 60));
        auto slides = [&] { return std::dynamic_pointer_cast<HXUpgradeLatestViewController>(root->presentedViewController()); };
        if (!c.slides) {
            runFor(1.0);
            EXPECT_FALSE(root->presentedViewController());
            continue;
        }
        // Presented over the signed-in screens, and still there once the log-in screen has gone.
        ASSERT_TRUE(waitUntil([&] { return slides() != nullptr; }, 60)) << "no what's-new slides after the log-in";
        runFor(1.0);
        ASSERT_TRUE(slides()) << "the slides went with the log-in screen";
        slides()->dismiss();
        EXPECT_TRUE(defaults.boolForKey(kHXUserFlagHasUsedVersion44Key));
        ASSERT_TRUE(waitUntil([&] { return root->presentedViewController() == nullptr; }, 60));
        // Once: the next bootstrap shows none.
        HXViewManager::sharedManager().bootstrap();
        runFor(1.0);
        EXPECT_FALSE(root->presentedViewController());
    }
}

TEST_F(AccountScreensTest, AnEmptyOrBrokenAddressAndAFailedLookUpShowTheirNotices) {
    auto s = splash();
    s->emailField()->setText("   ");
    EXPECT_TRUE(s->maybeStartLookup());
    EXPECT_EQ(boxText(), "Please enter your e-mail address.");
    dropBox();
    s->emailField()->setText("not an address");
    EXPECT_FALSE(s->maybeStartLookup());
    EXPECT_EQ(boxText(), "That doesn't look like an e-mail address.");
    picture("splash-error");
    dropBox();
    // A registration without a usable long PIN is a failure, not a new sign-up.
    emulator->answerNext(1, 201, {{"meta", {{"code", 201}}}, {"response", {{"registration", {{"id", "9"}, {"email", "x@y.z"}, {"long_pin", ""}}}}}},
                         "/registrations/email_create");
    s->emailField()->setText("x@y.z");
    s->maybeStartLookup();
    ASSERT_TRUE(waitForBox("Could not reach Huxlo. Please check your connection and try again."));
    EXPECT_TRUE(std::dynamic_pointer_cast<HXSplashViewController>(stack()->topViewController()));
}

TEST_F(AccountScreensTest, ThePinScreenOffersSkippingOnlyOutsidePlusOneAndSendsAnEmptyPin) {
    struct Case {
        std::string phone;
        bool skip;
    } cases[] = {{"+1 2025550111", false}, {"+12 5550111222", true}, {"+44 7700900123", true}, {"+1", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phone);
        auto pin = HXPINViewController::create();
        pin->setUserPhone(c.phone);
        pin->view();
        EXPECT_EQ(pin->navigationItem()->rightBarButtonItem() != nullptr, c.skip);
    }
    auto record = registrationFor("skipper@huxlo.test", "+44 7700900999");
    auto pin = HXPINViewController::create();
    pin->setUserPhone("+44 7700900999");
    pin->setHuxloData(record);
    push(pin);
    emulator->clearPosted();
    pin->attemptContinue();
    ASSERT_TRUE(waitForBox("That PIN is not right"));
    auto confirms = emulator->posted("/confirm", "POST");
    ASSERT_EQ(confirms.size(), 1u);
    EXPECT_EQ(confirms[0]["body"]["registration"]["pin"], "");
    dropBox();
    // The call-me request reaches the service's "/pin_callback_request".
    pin->choseNoPinOption(1);
    ASSERT_TRUE(waitForBox("We're calling you now"));
    EXPECT_EQ(emulator->posted("/pin_callback_request", "POST").size(), 1u);
    dropBox();
    pin->skip();
    ASSERT_TRUE(waitUntil([] { return signedIn(); }, 60));
    EXPECT_TRUE(keychainToken().has_value());
    EXPECT_TRUE(savedUser().is_object());
}

TEST_F(AccountScreensTest, TheCountryListSearchesWithoutCaseOrAccentsAndReportsTheRowShown) {
    auto names = HXCountryCodeController::sortedCountryNames();
    ASSERT_GT(names.size(), 200u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    auto ger = HXCountryCodeController::namesMatching("ger");
    EXPECT_NE(std::find(ger.begin(), ger.end(), "Germany"), ger.end());
    EXPECT_NE(std::find(ger.begin(), ger.end(), "Algeria"), ger.end());
    auto accented = HXCountryCodeController::namesMatching("CURAÇAO");
    EXPECT_NE(std::find(accented.begin(), accented.end(), "Curacao"), accented.end());
    EXPECT_TRUE(HXCountryCodeController::namesMatching("zzqq").empty());

    auto record = registrationFor("picker@huxlo.test");
    auto phone = HXAltPhoneViewController::create();
    phone->setHuxloData(record);
    push(phone);
    phone->tappedCountryCode();
    auto picker = phone->shownPicker();
    ASSERT_TRUE(picker);
    ASSERT_TRUE(waitUntil([&] { return picker->isViewLoaded() && picker->view()->window(); }));
    picture("country-picker");
    auto search = picker->searchDisplayController();
    search->setActiveAnimated(true, false);
    search->searchBar()->setText("ger");
    search->searchBarTextDidChange(search->searchBar().get(), "ger");
    auto results = search->searchResultsTableView();
    ASSERT_TRUE(picker->searchResults());
    EXPECT_EQ(picker->tableViewNumberOfRowsInSection(results.get(), 0), NSInteger(ger.size()));
    picture("country-picker-search");
    const auto germany = size_t(std::find(ger.begin(), ger.end(), "Germany") - ger.begin());
    picker->tableViewDidSelectRowAtIndexPath(results.get(), NSIndexPath::indexPathForRowInSection(germany, 0));
    EXPECT_EQ(phone->countryCode()->text(), "+49");
    // Coming back to the screen (from the PIN screen, say) keeps the code picked.
    ASSERT_TRUE(waitUntil([&] { return !phone->presentedViewController(); }));
    phone->viewWillAppear(false);
    EXPECT_EQ(phone->countryCode()->text(), "+49");
    search->searchBarTextDidChange(search->searchBar().get(), "qqqq");
    EXPECT_EQ(picker->tableViewNumberOfRowsInSection(results.get(), 0), 0);
}

TEST_F(AccountScreensTest, TextMessageVerificationPollsInOneChainAndSignsInOnce) {
    auto record = registrationFor("texter@huxlo.test", "+44 7700900555");
    ManualClock clock;
    auto longPin = HXLongPINViewController::create();
    longPin->setHuxloData(record);
    push(longPin);
    EXPECT_EQ(longPin->messageLabel()->text(), "confirm (" + record["long_pin"].get<std::string>() + ")");
    EXPECT_EQ(longPin->numberLabel()->text(), record["system_number"].get<std::string>());
    ASSERT_TRUE(waitUntil([&] { return longPin->view()->window() != nullptr; }));

    auto polls = [&] {
        auto all = emulator->control("GET", "accounts")["registrations"];
        for (const auto& r : all) {
            if (r["id"] == record["id"]) return r["polls"].get<int>();
        }
        return -1;
    };
    // Every appearance asks for polling; only one chain runs.
    for (int i = 0; i < 3; ++i) longPin->viewDidAppear(false);
    // Each poll comes 1.0 s after the previous answer: the clock moves in small steps until it
    // does, and one chain gives one poll at a time however often the screen appeared.
    auto advanceUntilPolls = [&](int count) {
        for (int i = 0; i < 300 && polls() < count; ++i) {
            clock.advance(0.25);
            waitUntil([&] { return polls() >= count; }, 0.2);
        }
        return polls() >= count;
    };
    for (int second = 1; second <= 3; ++second) {
        ASSERT_TRUE(advanceUntilPolls(second)) << "poll " << second;
        waitUntil([] { return false; }, 0.05);
        EXPECT_EQ(polls(), second);
    }
    // The polling goes on for as long as the screen is in its stack: past ten minutes too, with
    // the spinner turning and no notice.
    clock.advance(700);
    for (int more = 4; more <= 6; ++more) ASSERT_TRUE(advanceUntilPolls(more)) << "poll " << more << " after 700 s";
    EXPECT_TRUE(longPin->isPolling());
    EXPECT_TRUE(longPin->spinner()->isAnimating());
    EXPECT_FALSE(HXAlertView::isBoxOnScreen()) << boxText();
    // The text arrives: the next poll signs in, and no further poll follows.
    emulator->control("POST", "text-message", {{"body", longPin->messageLabel()->text()}});
    for (int i = 0; i < 300 && !signedIn(); ++i) {
        clock.advance(0.25);
        waitUntil([] { return signedIn(); }, 0.2);
    }
    ASSERT_TRUE(signedIn());
    const int afterSignIn = polls();
    clock.advance(1.0);
    clock.advance(1.0);
    waitUntil([] { return false; }, 0.1);
    EXPECT_EQ(polls(), afterSignIn);
    EXPECT_TRUE(keychainToken().has_value());
    EXPECT_TRUE(savedUser().is_object());
}

// The composer on screen over the registration (or none).
std::shared_ptr<MFMessageComposeViewController> shownComposer() {
    for (auto screen = HXViewManager::sharedManager().mainViewController(); screen; screen = screen->presentedViewController()) {
        if (auto composer = std::dynamic_pointer_cast<MFMessageComposeViewController>(screen)) return composer;
    }
    return nullptr;
}

size_t eventCount(const std::string& name) {
    size_t n = 0;
    for (const auto& e : AnalyticsSink::named(HXTracker::kUsageService)->records()) n += e.value("event", "") == name;
    return n;
}

std::vector<std::string> outboxTexts() {
    std::vector<std::string> out;
    std::error_code e;
    if (!std::filesystem::is_directory(MFOutbox::folder(), e)) return out;
    for (const auto& entry : std::filesystem::directory_iterator(MFOutbox::folder(), e)) {
        if (entry.path().filename().string().rfind("sms-", 0) == 0) out.push_back(entry.path().string());
    }
    return out;
}

class ThisPhoneTest : public AccountScreensTest {
protected:
    void TearDown() override {
        FileSystem::removeItem(MFOutbox::folder());
        AccountScreensTest::TearDown();
    }
    // A United States sign-up up to the choice, then "this phone": the composer comes up over it.
    std::shared_ptr<MFMessageComposeViewController> chooseThisPhone(const std::string& email) {
        NSLocale::setCurrentLocaleIdentifier("en_US");
        registration = reachRegistration(email);
        if (!registration) return nullptr;
        registration->termsCheckbox()->setChecked(true);
        registration->name()->setText("Una Sent");
        registration->password()->setText("secret1");
        registration->attemptRegister();
        if (!waitUntil([&] { return registration->shownActionSheet() != nullptr; })) return nullptr;
        dropBox();
        picture("registration-phone-choice");
        tapThisPhone();
        std::shared_ptr<MFMessageComposeViewController> composer;
        waitUntil([&] {
            composer = shownComposer();
            return composer && composer->form()->view()->window() != nullptr;
        });
        return composer;
    }
    // A tap on the sheet's first button, "this phone": the sheet goes as it reports the choice.
    void tapThisPhone() {
        auto sheet = registration->shownActionSheet();
        ASSERT_TRUE(sheet && !sheet->buttons().empty());
        sheet->buttons()[0]->sendActionsForControlEvents(UIControlEventTouchUpInside);
        EXPECT_FALSE(sheet->isVisible()) << "the sheet is gone from over the composer";
    }
    std::shared_ptr<HXRegistrationViewController> registration;
};

TEST_F(ThisPhoneTest, TheQuotingTextIsShownInTheComposerSentToTheOutboxThenPolledUntilTheTimeOut) {
    FileSystem::removeItem(MFOutbox::folder());
    auto composer = chooseThisPhone("usphone@huxlo.test");
    ASSERT_TRUE(composer) << "the message composer shows the text before it goes";
    // The text: the blurb, a blank and the long PIN in brackets, to the service's number, and
    // nothing written before the person sends it.
    const auto record = registration->huxloData();
    const std::string body = "Confirm my Huxlo account (" + record["long_pin"].get<std::string>() + ")";
    EXPECT_EQ(composer->recipients(), std::vector<std::string>{record["system_number"].get<std::string>()});
    EXPECT_EQ(composer->form()->bodyView()->text(), body);
    EXPECT_EQ(composer->form()->field(0)->text(), record["system_number"].get<std::string>());
    EXPECT_TRUE(outboxTexts().empty());
    picture("registration-text-composer");
    // The "To:" row is under the navigation bar, where a person sees it, and the body under it.
    auto to = composer->form()->field(0);
    const CGRect toInWindow = to->convertRectToView(to->bounds(), to->window().get());
    EXPECT_GE(toInWindow.origin.y, 64) << "the recipient row is hidden behind the bar";
    const CGRect bodyInWindow = composer->form()->bodyView()->convertRectToView(composer->form()->bodyView()->bounds(), to->window().get());
    EXPECT_GE(bodyInWindow.origin.y, CGRectGetMaxY(toInWindow));

    ManualClock clock;
    const size_t sentEvents = eventCount("SMS_Success");
    composer->form()->navigationItem()->rightBarButtonItem()->trigger();
    // One outbox format for every text: the composer's "To:" line, a blank line, the body.
    auto texts = outboxTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(FileSystem::readFile(texts[0]).value_or(""), "To: " + record["system_number"].get<std::string>() + "\n\n" + body + "\n");
    EXPECT_EQ(eventCount("SMS_Success"), sentEvents + 1);
    // The polling starts 1.0 s after the composer's report.
    for (int i = 0; i < 120 && !registration->isPollingForVerification(); ++i) {
        clock.advance(0.5);
        waitUntil([&] { return registration->isPollingForVerification(); }, 0.1);
    }
    ASSERT_TRUE(registration->isPollingForVerification());
    EXPECT_FALSE(shownComposer()) << "the composer went once it reported";
    // No text reaches the service: after 30 s of polls the screen says so and stops.
    for (int i = 0; i < 400 && registration->isPollingForVerification(); ++i) {
        waitUntil([] { return false; }, 0.05);
        clock.advance(1.0);
    }
    ASSERT_TRUE(waitForBox("We haven't received your text message yet. Please try again."));
    EXPECT_FALSE(registration->isPollingForVerification());
    EXPECT_FALSE(signedIn());
    picture("registration-error-polling");
}

TEST_F(ThisPhoneTest, ACancelledTextLeavesTheFormAndAFailedOneIsNoCancel) {
    auto composer = chooseThisPhone("uscancel@huxlo.test");
    ASSERT_TRUE(composer);
    const size_t cancels = eventCount("Cancel_link_phone"), sent = eventCount("SMS_Success");
    composer->form()->navigationItem()->leftBarButtonItem()->trigger();
    ASSERT_TRUE(waitUntil([] { return !shownComposer(); })) << "the cancelled composer goes";
    EXPECT_EQ(eventCount("Cancel_link_phone"), cancels + 1);
    EXPECT_TRUE(outboxTexts().empty());
    runFor(1.5);
    EXPECT_FALSE(registration->isPollingForVerification());
    EXPECT_EQ(eventCount("SMS_Success"), sent);

    // Continue offers the choice again; this time the outbox cannot be written (a file stands
    // where its folder goes): a failure, neither a cancel nor a sent text.
    dropBox();
    registration->attemptRegister();
    ASSERT_TRUE(waitUntil([&] { return registration->shownActionSheet() != nullptr; }));
    dropBox();
    tapThisPhone();
    ASSERT_TRUE(waitUntil([&] {
        composer = shownComposer();
        return composer && composer->form()->view()->window() != nullptr;
    }));
    FileSystem::removeItem(MFOutbox::folder());
    ASSERT_TRUE(FileSystem::writeAtomically(MFOutbox::folder(), "not a folder", 0600));
    composer->form()->navigationItem()->rightBarButtonItem()->trigger();
    ASSERT_TRUE(waitUntil([] { return !shownComposer(); })) << "the failed composer goes";
    runFor(1.5);
    EXPECT_EQ(eventCount("Cancel_link_phone"), cancels + 1);
    EXPECT_EQ(eventCount("SMS_Success"), sent);
    EXPECT_FALSE(registration->isPollingForVerification());
    EXPECT_FALSE(signedIn());
}

TEST_F(ThisPhoneTest, TextUsInsteadShowsTheComposerAndPollsOnWhateverItReports) {
    auto record = registrationFor("composer@huxlo.test", "+44 7700900556");
    const std::string number = record["system_number"].get<std::string>();
    auto longPin = HXLongPINViewController::create();
    longPin->setHuxloData(record);
    push(longPin);
    ASSERT_TRUE(waitUntil([&] { return longPin->view()->window() != nullptr && longPin->isPolling(); }));
    ASSERT_TRUE(NSObjectHXAdditions::canText());
    auto openComposer = [&] {
        std::shared_ptr<MFMessageComposeViewController> composer;
        longPin->sendAsMessage();
        waitUntil([&] {
            composer = shownComposer();
            return composer && composer->form()->view()->window() != nullptr;
        });
        return composer;
    };
    // Cancelled: nothing written, the screen stays and keeps polling.
    auto composer = openComposer();
    ASSERT_TRUE(composer) << "the send item shows the message composer";
    EXPECT_EQ(composer->recipients(), std::vector<std::string>{number});
    EXPECT_EQ(composer->form()->bodyView()->text(), "confirm (" + record["long_pin"].get<std::string>() + ")");
    composer->form()->navigationItem()->leftBarButtonItem()->trigger();
    ASSERT_TRUE(waitUntil([] { return !shownComposer(); }));
    EXPECT_TRUE(outboxTexts().empty());
    EXPECT_EQ(stack()->topViewController(), longPin);
    EXPECT_TRUE(longPin->isPolling());

    // Sent: the text in the outbox in the one format every text has; the screen polls on.
    composer = openComposer();
    ASSERT_TRUE(composer);
    composer->form()->navigationItem()->rightBarButtonItem()->trigger();
    ASSERT_TRUE(waitUntil([] { return !shownComposer(); }));
    auto texts = outboxTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(FileSystem::readFile(texts[0]).value_or(""), "To: " + number + "\n\n" + longPin->messageText() + "\n");
    EXPECT_EQ(stack()->topViewController(), longPin);
    EXPECT_TRUE(longPin->isPolling());
}

}  // namespace

namespace {

TEST_F(AccountScreensTest, TheTextUsInsteadScreensShowTheMessageAndTheNumberToSend) {
    auto record = registrationFor("look@huxlo.test");
    auto longPin = HXLongPINViewController::create();
    longPin->setHuxloData(record);
    push(longPin);
    ASSERT_TRUE(waitUntil([&] { return longPin->view()->window() != nullptr; }));
    // On appearing the edit menu opens at the message; the send item needs a phone that texts.
    ASSERT_TRUE(waitUntil([] { return UIMenuController::sharedMenuController().isMenuVisible(); }));
    EXPECT_TRUE(longPin->messageLabel()->isFirstResponder());
    EXPECT_EQ(longPin->canPerformActionWithSender("sendAsMessage:"), NSObjectHXAdditions::canText());
    EXPECT_FALSE(longPin->canPerformActionWithSender("paste:"));
    EXPECT_TRUE(longPin->navigationItem()->rightBarButtonItem());
    picture("text-us-instead");

    HXSettingsManager::sharedSettings().setToken(ServiceEmulator::demoToken);
    auto verify = HXVerifyPhoneForRegisteredUserViewController::create();
    verify->setHuxloData({{"long_pin", "ab12"}, {"system_number", "+1 5555550199"}});
    push(verify);
    ASSERT_TRUE(waitUntil([&] { return verify->view()->window() != nullptr; }));
    EXPECT_EQ(verify->messageLabel()->text(), "confirm [ab12]");
    EXPECT_FALSE(verify->navigationItem()->rightBarButtonItem());
    picture("verify-phone-for-registered-user");
    UIMenuController::sharedMenuController().reset();   // the edit menu is process-wide: none left for the next test
}

}  // namespace

namespace {

TEST_F(AccountScreensTest, APickedPhotoIsUploadedOnceAndItsAddressGoesWithEveryUpdate) {
    FileSystem::removeItem(ALAssetsLibrary::libraryPath());
    ASSERT_TRUE(ALAssetsLibrary::writeImageDataToSavedPhotosAlbum(*Media::encodePNG(Media::Bitmap::filled(1200, 900, 200, 60, 40))));
    auto registration = reachRegistration("avatar@huxlo.test");
    ASSERT_TRUE(registration);
    // No camera here: the library opens at once.
    registration->tappedAvatar();
    auto picker = registration->shownPicker();
    ASSERT_TRUE(picker);
    EXPECT_TRUE(picker->allowsEditing());
    ASSERT_TRUE(waitUntil([&] { return picker->view()->window() != nullptr; }));
    picture("registration-photo-library");
    ASSERT_TRUE(picker->pickAsset(ALAssetsLibrary::savedPhotosGroup()->assets().front()));
    ASSERT_TRUE(registration->lastSelectedImage());
    // Reduced once to at most 800 points a side at the screen's scale, the centre square kept.
    const CGSize picked = registration->lastSelectedImage()->size();
    EXPECT_EQ(picked.width, picked.height);
    EXPECT_LE(picked.width * registration->lastSelectedImage()->scale(), 1600);
    EXPECT_FALSE(registration->avatarUrl());

    registration->termsCheckbox()->setChecked(true);
    registration->name()->setText("Ava Tar");
    registration->password()->setText("secret1");
    const std::string update = "/registrations/" + registration->huxloData()["id"].get<std::string>() + "/";
    emulator->failNext(1, 500, update);
    registration->attemptRegister();
    ASSERT_TRUE(waitUntil([&] { return emulator->posted(update, "POST").size() == 1u; }, 60));
    ASSERT_TRUE(registration->avatarUrl());
    ASSERT_TRUE(waitForBox("Injected failure 500"));
    dropBox();
    registration->attemptRegister();
    ASSERT_TRUE(waitUntil([&] { return emulator->posted(update, "POST").size() == 2u; }, 60));
    EXPECT_EQ(emulator->posted("/image-service/images", "POST").size(), 1u);
    auto updates = emulator->posted(update, "POST");
    EXPECT_EQ(updates[0]["body"]["registration"]["avatar_url"], *registration->avatarUrl());
    EXPECT_EQ(updates[1]["body"]["registration"]["avatar_url"], *registration->avatarUrl());
    EXPECT_TRUE(waitForTop<HXAltPhoneViewController>());
    FileSystem::removeItem(ALAssetsLibrary::libraryPath());
}

}  // namespace

namespace {

TEST_F(AccountScreensTest, FacebookLeadsAKnownPersonToTheLogInWhichLinksItThenSignsInAtOnce) {
    FBSession::resetForTesting();
    NSUserDefaults::standardUserDefaults().setObjectForKey(emulator->rootURL() + "/facebook/", kHXFacebookBaseURLKey);
    auto s = splash();
    s->tappedFacebookButton();
    // The service knows the Facebook address: after the profile, the log-in screen for it.
    auto login = waitForTop<HXLoginViewController>();
    ASSERT_TRUE(login);
    EXPECT_EQ(login->username(), "demo@huxlo.test");
    EXPECT_TRUE(login->saveFacebookCredsAfterLogin());
    dropBox();
    login->password()->setText("demo-password");
    login->attemptLogin();
    ASSERT_TRUE(waitUntil([] { return signedIn(); }, 60));
    ASSERT_TRUE(waitUntil([&] { return !emulator->posted("/users/" + std::string(ServiceEmulator::demoUserId), "POST").empty(); }));
    auto link = emulator->posted("/users/" + std::string(ServiceEmulator::demoUserId), "POST").front();
    EXPECT_EQ(link["body"]["user"]["facebook_access_token"], *FBSession::activeSession()->accessToken());
    EXPECT_TRUE(link["body"]["user"]["facebook_expiration_date"].is_string());

    // Signed out again, Facebook signs the linked account in without a password.
    dropBox();
    HXSettingsManager::sharedSettings().resetToken();
    HXViewManager::sharedManager().bootstrap();
    ASSERT_TRUE(splash());
    splash()->tappedFacebookButton();
    ASSERT_TRUE(waitUntil([] { return signedIn(); }, 60));
    EXPECT_TRUE(keychainToken().has_value());
    EXPECT_EQ(savedUser().value("email", ""), "demo@huxlo.test");
    FBSession::resetForTesting();
}

}  // namespace
