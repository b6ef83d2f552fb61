// The deck tutorial, the new-user welcome and the what's-new screens on the manual clock: pages
// turn every 5 s only while nothing claims the person's attention, a drag stops them for good,
// the timers stop with the screens and never multiply, the welcome's button leaves even when the
// feature flags never answer, and the bootstrap presents the right screen. Each tutorial page is
// drawn to build/<preset>/screens/.
#include "Tests/Classes/Singletons/AppControlTestFixture.h"
#include "Tests/Classes/Views/AlertBoxInWindows.h"
#include "Tests/Support/ScreenShots.h"
#include "Tests/Support/TestRunLoop.h"

#include "Classes/Controllers/Onboarding/HXFakeDeckControllerTutorial.h"
#include "Classes/Controllers/Onboarding/HXNewUserWelcomeViewController.h"
#include "Classes/Controllers/Onboarding/HXUpgradeLatestViewController.h"
#include "Classes/Singletons/HXContactUploadManager.h"
#include "Classes/Views/HXAlertView.h"
#include "Classes/Views/HXButton.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/System/ABAddressBook.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIPageControl.h"
#include "Platform/UIKit/UIScreenHost.h"
#include "Platform/UIKit/UIWindow.h"

using namespace HuxloTest;

namespace {

// Puts each onboarding screen into one key window and reads its page index, timer pointers and
// flags while time is moved by hand. A test creates a screen, passes it to show(), then either
// advances a ManualClock through turnFor() or polls with waitUntil() where real answers are
// needed. The address book status, the user defaults, the alert box and the view manager are
// shared by the whole process, so SetUp() gives them a known start and TearDown() puts them back.
class OnboardingScreensTest : public AppControlTest {
protected:
    void SetUp() override {
        AppControlTest::SetUp();
        // The tutorial holds its page while the status is NotDetermined, as the first test shows,
        // so tests start from an answered status.
        ABAddressBook::setAuthorizationStatus(ABAuthorizationStatus::Authorized);
        window = UIWindow::create(UIScreen::mainScreen()->bounds());
        window->setRootViewController(HXViewManager::sharedManager().mainViewController());
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        // A prompt a test left up is answered, so that no flag of it outlives the test.
        if (auto box = HuxloTest::boxInWindows()) box->cancelButtonHit();
        HXAlertView::resetForTesting();
        ABAddressBook::setAuthorizationStatus(ABAuthorizationStatus::NotDetermined);
        auto& defaults = NSUserDefaults::standardUserDefaults();
        defaults.removeObjectForKey(kHXUserFlagJustRegisteredKey);
        // The root is detached before the window is released and the view manager is reset, so the
        // window no longer holds a screen while the singletons behind it go.
        if (window) window->setRootViewController(nullptr);
        window.reset();
        HXViewManager::resetForTesting();
        AppControlTest::TearDown();
    }
    // A screen shown full-screen in the window, on the manual clock.
    template <class Screen>
    void show(const std::shared_ptr<Screen>& screen) {
        // The frame is set before the screen becomes the root, and the appearance methods are
        // called here by hand. Tests count on the screen's check timer running once this returns.
        screen->view()->setFrame(window->bounds());
        window->setRootViewController(screen);
        screen->viewWillAppear(false);
        screen->viewDidAppear(false);
        window->layoutIfNeeded();
    }
    // Time moves in quarter seconds, not in one jump, so that a timer started by another timer's
    // firing can still come due within the same call: 6 s are 24 steps.
    static void turnFor(ManualClock& clock, double seconds) { clock.advanceInSteps(seconds, 0.25); }
    void picture(const std::string& name) { UIScreenHost::shared().settleAndWritePNG(screenshotPath(name), 0.0, 2.0); }

    std::shared_ptr<UIWindow> window;
};

TEST_F(OnboardingScreensTest, TheDeckTutorialTurnsOnlyWhenNothingElseClaimsAttentionAndStopsOnADrag) {
    ManualClock clock;
    auto welcome = HXNewUserWelcomeViewController::create();
    show(welcome);
    auto tutorial = welcome->tutorial();
    ASSERT_TRUE(tutorial->checkTimer());
    ABAddressBook::setAuthorizationStatus(ABAuthorizationStatus::NotDetermined);
    // Twenty seconds would be enough for four turns. The page timer is absent during the hold, not
    // merely ignored when it fires.
    turnFor(clock, 20);
    EXPECT_EQ(tutorial->currentIndex(), 0);
    EXPECT_FALSE(tutorial->timer());

    ABAddressBook::setAuthorizationStatus(ABAuthorizationStatus::Authorized);
    // One turn takes 5 s; the extra second leaves room for the check to notice that the hold is
    // over, and is too short for a second turn.
    turnFor(clock, 6);
    EXPECT_EQ(tutorial->currentIndex(), 1);
    auto& tasks = HXApplicationTaskManager::sharedManager();
    tasks.promptAboutRating();  // the rating question comes up
    ASSERT_TRUE(waitUntil([&] { return tasks.isPromptingForRating() && HuxloTest::boxInWindows(); }, 30))
        << "the rating question never came up";
    // Twelve seconds would allow two turns, so an unchanged index shows that the open question
    // holds the page.
    turnFor(clock, 12);
    EXPECT_EQ(tutorial->currentIndex(), 1);
    // The answer clears the prompting flag within the call, which is why the next line reads it
    // without waiting.
    HuxloTest::boxInWindows()->cancelButtonHit();
    EXPECT_FALSE(tasks.isPromptingForRating());
    turnFor(clock, 5.5);
    EXPECT_EQ(tutorial->currentIndex(), 2);

    // The deck stays still while its pages pass; 33 points of the centre panel stay visible.
    const CGFloat cw = tutorial->centerImageView()->frame().size.width;
    // From a later page on, the panel is moved to the left: if it were 320 wide, x would be -287
    // and the points from 0 to 33 would stay in view.
    EXPECT_EQ(tutorial->centerImageView()->frame().origin.x, 33 - cw);
    EXPECT_FALSE(tutorial->rightTrayImageView()->isHidden());

    // Thirty seconds is time for up to six turns from index 2. The deck has to end on its last
    // page and not wrap round, and scrollToNextPage() answers false there.
    turnFor(clock, 30);
    EXPECT_EQ(tutorial->currentIndex(), HXFakeDeckControllerTutorial::numberOfPages() - 1);
    EXPECT_FALSE(tutorial->scrollToNextPage());

    // The drag is tested from page 0 because on the last page nothing could turn anyway, and a
    // timer still running would go unnoticed.
    tutorial->scrollToPageIndexAnimated(0, false);
    tutorial->scrollViewWillBeginDragging(tutorial->scrollView().get());
    EXPECT_FALSE(tutorial->timer());
    // The check timer must go as well as the page timer, since it could otherwise bring the page
    // timer back once nothing claims attention.
    EXPECT_FALSE(tutorial->checkTimer());
    turnFor(clock, 20);
    EXPECT_EQ(tutorial->currentIndex(), 0);
    // On page 0 the panel is moved the other way: if it were 320 wide, x would be 287.
    EXPECT_EQ(tutorial->centerImageView()->frame().origin.x, cw - 33);
    EXPECT_TRUE(tutorial->rightTrayImageView()->isHidden());
}

TEST_F(OnboardingScreensTest, TheTutorialsTimersStopWithTheScreenAndItsRefreshesDoNotMultiply) {
    ManualClock clock;
    // A weak pointer, so the test can see whether a timer still keeps the tutorial alive without
    // doing so itself.
    std::weak_ptr<HXFakeDeckControllerTutorial> gone;
    {
        auto welcome = HXNewUserWelcomeViewController::create();
        show(welcome);
        auto tutorial = welcome->tutorial();
        gone = tutorial;
        auto firstCheck = tutorial->checkTimer();
        // A second start has to invalidate the first check timer; otherwise two would run side by
        // side and each could turn pages.
        tutorial->startCheckTimer();
        EXPECT_FALSE(firstCheck->isValid());
        // Many layouts while on screen: the pending refreshes stay at one of each kind, and the
        // button keeps following the store.
        for (int i = 0; i < 50; ++i) {
            tutorial->setNeedsLayout();
            tutorial->layoutIfNeeded();
        }
        const auto pending = NSRunLoop::currentRunLoop()->validTimerCount();
        turnFor(clock, 30);
        // At most, not equal: timers that end during the 30 s lower the count, and only growth is
        // a failure.
        EXPECT_LE(NSRunLoop::currentRunLoop()->validTimerCount(), pending);
        welcome->viewWillDisappear(false);
        EXPECT_FALSE(tutorial->checkTimer());
        EXPECT_FALSE(tutorial->timer());
        // The window holds the screen as its root, so it has to let go before the block's own
        // pointers do, or the weak pointer could not expire.
        window->setRootViewController(nullptr);
    }
    // Gives work that is still waiting a chance to run and drop its references before the weak
    // pointer is read.
    turnFor(clock, 10);
    EXPECT_TRUE(gone.expired());
}

TEST_F(OnboardingScreensTest, TheWelcomeButtonWorksOnceTheKillSwitchesAreInOrAfterATimeOut) {
    {
        auto welcome = HXNewUserWelcomeViewController::create();
        show(welcome);
        // This half runs without a manual clock, because it waits for a real answer from the
        // emulator.
        EXPECT_TRUE(waitUntil([&] { return welcome->actionAttached(); }, 60));
    }
    // The feature flags never answer: the button still leads out after the time-out, to new-group
    // creation (unknown flags keep the kill switch on).
    emulator->delayNext(60000, -1, "features.json");
    ManualClock clock;
    auto welcome = HXNewUserWelcomeViewController::create();
    show(welcome);
    // The button must still be without its action here, or the check after the time-out would
    // prove nothing.
    EXPECT_FALSE(welcome->actionAttached());
    turnFor(clock, HXNewUserWelcomeViewController::kKillSwitchTimeout + 1);
    ASSERT_TRUE(welcome->actionAttached());
    // Fixes the kill switch by hand, so that the route taken by startNewGroup() does not hang on
    // what was loaded earlier.
    HXSettingsManager::sharedSettings().setAutostartDMsNewUserKillSwitch(true);
    auto& defaults = NSUserDefaults::standardUserDefaults();
    // Both flags start at the opposite of what is expected below, so the checks pass only if
    // startNewGroup() writes them.
    defaults.setBoolForKey(true, kHXUserFlagJustRegisteredKey);
    defaults.setBoolForKey(false, kHXUserFlagHasUsedVersion44Key);
    welcome->startNewGroup();
    EXPECT_TRUE(defaults.boolForKey(kHXUserFlagHasUsedVersion44Key));
    EXPECT_FALSE(defaults.boolForKey(kHXUserFlagJustRegisteredKey));
    emulator->clearFaults();
}

TEST_F(OnboardingScreensTest, PicturesOfEachTutorialPage) {
    auto welcome = HXNewUserWelcomeViewController::create();
    show(welcome);
    auto tutorial = welcome->tutorial();
    // The pictures are taken without a manual clock, so the check timer is stopped to keep the
    // deck from turning between a scroll and its picture.
    tutorial->invalidateCheckTimer();
    for (NSInteger i = 0; i < HXFakeDeckControllerTutorial::numberOfPages(); ++i) {
        tutorial->scrollToPageIndexAnimated(i, false);
        // The scroll callback is called by hand so that the page control follows the move before
        // it is read.
        tutorial->scrollViewDidScroll(tutorial->scrollView().get());
        EXPECT_EQ(tutorial->pageControl()->currentPage(), i);
        EXPECT_FALSE(tutorial->headerLabels()[i]->text().empty());
        picture("tutorial-page-" + std::to_string(i + 1));
    }
    EXPECT_EQ(tutorial->actionButton()->title(), std::optional<std::string>(NSLocalizedString("start-group-label")));

    auto upgrade = HXUpgradeLatestViewController::create();
    show(upgrade);
    auto slides = upgrade->tutorialView();
    for (NSInteger i = 0; i < 3; ++i) {
        slides->scrollToPageIndexAnimated(i, false);
        // Here the callback belongs to the controller, not to the slide view, and it is what
        // brings currentPage() up to date.
        upgrade->scrollViewDidScroll(slides->scrollView().get());
        EXPECT_EQ(upgrade->currentPage(), i);
        picture("whats-new-" + std::to_string(i + 1));
    }
    // On a 4-inch phone the titles start at 90 and the dots sit 90 points above the bottom.
    EXPECT_EQ(slides->labels()[0]->frame().origin.y, 90);
    EXPECT_EQ(slides->pageIndicator()->frame().origin.y, 568 - 90);
}

TEST_F(OnboardingScreensTest, WhatsNewTurnsItsSlidesLeavesThemOnADragAndSettlesTheFlags) {
    ManualClock clock;
    auto upgrade = HXUpgradeLatestViewController::create();
    show(upgrade);
    ASSERT_TRUE(upgrade->autoAdvanceCheckTimer());
    // The question whether to upload the contacts comes up (the upload is off).
    HXSettingsManager::sharedSettings().setSyncContactsToServer(false);
    HXContactUploadManager::sharedManager().promptAboutSyncingContactsToServer();
    ASSERT_TRUE(HXApplicationTaskManager::sharedManager().isPromptingForContacts());
    ASSERT_TRUE(HuxloTest::boxInWindows()) << "the contacts question is on screen";
    turnFor(clock, 12);
    EXPECT_EQ(upgrade->currentPage(), 0);
    HuxloTest::boxInWindows()->cancelButtonHit();
    EXPECT_FALSE(HXApplicationTaskManager::sharedManager().isPromptingForContacts());
    turnFor(clock, 6);
    EXPECT_EQ(upgrade->currentPage(), 1);
    // Time for up to four turns, yet the index stops at 2, the last slide.
    turnFor(clock, 20);
    EXPECT_EQ(upgrade->currentPage(), 2);
    upgrade->scrollViewWillBeginDragging(upgrade->tutorialView()->scrollView().get());
    EXPECT_FALSE(upgrade->autoAdvanceTimer());
    EXPECT_FALSE(upgrade->autoAdvanceCheckTimer());

    auto& defaults = NSUserDefaults::standardUserDefaults();
    defaults.setBoolForKey(false, kHXUserFlagHasUsedVersion44Key);
    upgrade->dismiss();
    EXPECT_TRUE(defaults.boolForKey(kHXUserFlagHasUsedVersion44Key));
    // A key that was never set reads as false, so this also holds when dismiss() finds no sign-up
    // flag.
    EXPECT_FALSE(defaults.boolForKey(kHXUserFlagJustRegisteredKey));
}

TEST_F(OnboardingScreensTest, TheBootstrapPresentsTheWelcomeAfterASignUpElseWhatsNewOnce) {
    auto& defaults = NSUserDefaults::standardUserDefaults();
    auto root = HXViewManager::sharedManager().mainViewController();
    defaults.setBoolForKey(true, kHXUserFlagJustRegisteredKey);
    HXViewManager::sharedManager().bootstrap();
    // The cast gives null both when nothing is presented and when another screen is, so the wait
    // ends only on the welcome.
    EXPECT_TRUE(waitUntil([&] { return std::dynamic_pointer_cast<HXNewUserWelcomeViewController>(root->presentedViewController()) != nullptr; }, 60));
    defaults.setBoolForKey(false, kHXUserFlagJustRegisteredKey);
    defaults.setBoolForKey(false, kHXUserFlagHasUsedVersion44Key);
    HXViewManager::sharedManager().dismissAllModals();
    // The root must be empty again before the next bootstrap, so that what appears then comes from
    // that call.
    ASSERT_TRUE(waitUntil([&] { return root->presentedViewController() == nullptr; }, 60));
    HXViewManager::sharedManager().bootstrap();
    EXPECT_TRUE(waitUntil([&] { return std::dynamic_pointer_cast<HXUpgradeLatestViewController>(root->presentedViewController()) != nullptr; }, 60));
    defaults.setBoolForKey(true, kHXUserFlagHasUsedVersion44Key);
    // Nothing dismisses the what's-new screen before this call, so the wait below also shows that
    // bootstrap() leaves no old modal on the root.
    HXViewManager::sharedManager().bootstrap();
    EXPECT_TRUE(waitUntil([&] { return root->presentedViewController() == nullptr; }, 60));
}

}  // namespace
