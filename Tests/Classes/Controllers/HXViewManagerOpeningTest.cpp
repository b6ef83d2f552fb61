// Opening conversations through the view manager against the service emulator: one already
// shown, one not stored (the loading screen fetches it and hands over), an automatic direct
// message, a push and a link end to end, ids that never reach a request, and the pad's panes.
#include "Tests/Classes/Controllers/ViewManagerTestFixture.h"

#include "Classes/Controllers/Chat/HXDirectMessageChatViewController.h"
#include "Classes/Controllers/Chat/HXGroupChatViewController.h"
#include "Classes/Controllers/Chat/HXMessageDetailViewController.h"
#include "Classes/Controllers/Shell/HXLoadingViewController.h"
#include "Classes/Controllers/Shell/HXiPadRootViewController.h"
#include "Classes/Controllers/Shell/HXiPhoneRootViewController.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXLine.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/PlatformClock.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UIPanGestureRecognizer.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIWindow.h"
#include "Tests/Platform/UIKit/UIKitTestSupport.h"
#include "Tests/Support/Screens.h"

using namespace HuxloTest;

namespace {

class OpeningTest : public ViewManagerWindowTest {
protected:
    void SetUp() override {
        ViewManagerWindowTest::SetUp();
        NSUserDefaults::standardUserDefaults().setBoolForKey(true, kHXUserFlagHasUsedVersion44Key);
    }
    // The root on screen, then the first screen chosen as at launch.
    void showRoot() {
        ViewManagerWindowTest::showRoot();
        views().bootstrap();
    }
    static std::shared_ptr<HXGroup> storeGroup(const std::string& id, const std::string& name) {
        HXDataManager::sharedInstance().mainContext();
        auto group = HXGroup::groupWithDictionary({{"id", id}, {"name", name}, {"type", "group"}});
        HXDataManager::sharedInstance().save();
        return group;
    }
    static std::shared_ptr<HXLoadingViewController> loadingScreen() {
        return std::dynamic_pointer_cast<HXLoadingViewController>(views().centerController());
    }
    template <class T>
    static std::shared_ptr<T> centre() {
        return std::dynamic_pointer_cast<T>(views().centerController());
    }
};

TEST_F(OpeningTest, TheConversationAlreadyShownIsOnlyUncoveredAndRefreshed) {
    storeGroup("2001", "Weekend hike");
    showRoot();
    views().showGroup("2001");
    auto chat = centre<HXGroupChatViewController>();
    ASSERT_TRUE(chat);
    EXPECT_EQ(views().referenceIdForLastChat(), std::optional<std::string>("2001"));
    EXPECT_TRUE(views().lastChatWasGroup());
    views().openLeftView();
    emulator->clearPosted();
    views().showGroup("2001");
    EXPECT_EQ(centre<HXGroupChatViewController>(), chat) << "nothing rebuilt";
    EXPECT_TRUE(waitUntil([] { return views().isShowingCenter(); }));
    EXPECT_TRUE(waitUntil([&] { return !emulator->posted("groups/2001/messages", "GET").empty(); }))
        << "newer messages are fetched";

    // With an image, or forced, a new chat screen is built.
    views().showGroupAndForceCenterFocusWithInitialImageOrData("2001", true, HXImageData{"\\x89PNG"});
    EXPECT_NE(centre<HXGroupChatViewController>(), chat);
}

TEST_F(OpeningTest, AGroupNotStoredIsFetchedByTheLoadingScreenThenOpened) {
    showRoot();
    views().showGroupAndForceCenterFocus("2002", false);
    auto loading = loadingScreen();
    ASSERT_TRUE(loading);
    EXPECT_FALSE(views().referenceIdForLastChat()) << "nothing remembered for it";
    EXPECT_TRUE(loading->pulse());
    EXPECT_EQ(loading->message(), NSLocalizedString("status-generic-loading"));
    EXPECT_FALSE(loading->navigationItem()->rightBarButtonItem());
    ASSERT_TRUE(waitUntil([] { return centre<HXGroupChatViewController>() != nullptr; }, 60));
    EXPECT_EQ(emulator->posted("v3/groups/2002", "GET").size(), 1u);
    EXPECT_EQ(centre<HXGroupChatViewController>()->group()->name(), std::optional<std::string>("Flat 4B"));
    EXPECT_EQ(views().referenceIdForLastChat(), std::optional<std::string>("2002"));
}

TEST_F(OpeningTest, TheLoadingScreensErrorsAndIdsThatNeverReachARequest) {
    showRoot();
    struct Case {
        std::function<void()> open;
        const char* errorKey;
    } cases[] = {
        {[] { views().showGroup("2999"); }, "error-status-could-not-load-group"},
        {[] { views().showGroup(".."); }, "error-status-could-not-load-group"},
        {[] { views().showGroup("a/b"); }, "error-status-could-not-load-group"},
        {[] { views().showUser("."); }, "error-status-could-not-load-user"},
        {[] { views().showUser("1%2F2"); }, "error-status-could-not-load-user"},
        {[] { views().showGroupAndLine("2001", std::string("../x")); }, "error-status-could-not-load-message"},
        {[] { views().showUserAndMessage("1002", std::string("9999")); }, "error-status-could-not-load-message"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.errorKey);
        emulator->clearPosted();
        c.open();
        ASSERT_TRUE(waitUntil([] { auto l = loadingScreen(); return l && !l->pulse(); }, 60));
        auto loading = loadingScreen();
        EXPECT_EQ(loading->message(), NSLocalizedString(c.errorKey));
        EXPECT_EQ(loading->title(), "");
        // Showing it again sends nothing more.
        loading->viewDidAppear(false);
        runFor(0.1);
    }
    EXPECT_TRUE(emulator->posted("..", "GET").empty());
    EXPECT_TRUE(emulator->posted("a/b", "GET").empty());
    for (const char* id : {"a", ".", "..", "", "a/b", "a b", "1%2F2"}) {
        EXPECT_EQ(HXLoadingViewController::isPlausibleId(id), std::string(id) == "a") << id;
    }
}

TEST_F(OpeningTest, AUserFoundWaitsBeforeTheHandOverWithoutHoldingTheQueue) {
    showRoot();
    views().showUser("1002");
    ASSERT_TRUE(loadingScreen());
    ASSERT_TRUE(waitUntil([&] { return !emulator->posted("users/1002", "GET").empty(); }, 60));
    const double asked = PlatformClock::monotonicNow();
    ASSERT_TRUE(waitUntil([] { return centre<HXDirectMessageChatViewController>() != nullptr; }, 60));
    EXPECT_GE(PlatformClock::monotonicNow() - asked, 0.35) << "the loading screen stays a moment";
    EXPECT_EQ(views().referenceIdForLastChat(), std::optional<std::string>("1002"));
}

TEST_F(OpeningTest, AnAutomaticDirectMessageIsFetchedFirst) {
    showRoot();
    HXDataManager::sharedInstance().mainContext();
    auto user = HXUser::insertInDefaultManagedObjectContext();
    user->setUserId(std::string("1002"));
    user->setName(std::string("Alice"));
    user->setChatType(std::string("direct_message_auto"));
    HXDataManager::sharedInstance().save();
    views().showUser("1002");
    ASSERT_TRUE(loadingScreen());
    EXPECT_FALSE(views().referenceIdForLastChat());
    ASSERT_TRUE(waitUntil([&] { return !emulator->posted("users/1002", "GET").empty(); }, 60));
}

TEST_F(OpeningTest, APushAndALinkOpenTheirConversationsEndToEnd) {
    showRoot();
    HXApplicationTaskManager::sharedManager().handlePushDictionaryLaunching({{"g", "2003"}}, true);
    ASSERT_TRUE(waitUntil([] { auto chat = centre<HXGroupChatViewController>(); return chat && chat->group(); }, 60));
    EXPECT_EQ(centre<HXGroupChatViewController>()->group()->groupId(), std::optional<std::string>("2003"));

    // A link to one message of a stored group pushes its detail screen over a new chat screen.
    std::atomic<bool> fetched{false};
    HXApplicationTaskManager::sharedManager().updateMessagesForGroupAndCompletionBlock("2003", [&] { fetched = true; });
    ASSERT_TRUE(waitUntil([&] { return fetched.load(); }, 60));
    settle();
    auto lines = HXGroup::groupWithId(std::string("2003"))->lines();
    ASSERT_FALSE(lines.empty());
    const std::string lineId = lines.front()->lineId().value_or("");
    ASSERT_FALSE(lineId.empty());
    auto delegate = HXAppDelegate::install();
    EXPECT_TRUE(UIApplicationLifecycle::shared().openURL("huxlo://g/2003?l=" + lineId));
    ASSERT_TRUE(waitUntil([] {
        auto nav = std::dynamic_pointer_cast<UINavigationController>(views().iPhoneController()->centerController());
        return nav && std::dynamic_pointer_cast<HXMessageDetailViewController>(nav->topViewController()) != nullptr;
    }, 60));
    EXPECT_TRUE(centre<HXGroupChatViewController>());
}

TEST_F(OpeningTest, ThePadsPanesByOrientationAndDrag) {
    UIDevice::currentDevice()->setSimulatedIdiom(UIUserInterfaceIdiomPad);
    NSObjectHXAdditions::resetDeviceAnswersForTesting();
    HXViewManager::resetForTesting();
    storeGroup("2001", "Weekend hike");
    showRoot();
    views().showGroup("2001");
    auto pad = views().iPadController();
    ASSERT_TRUE(pad->leftController() && pad->rightController());
    auto center = pad->centerController()->view();
    struct Case {
        UIInterfaceOrientation orientation;
        bool uncovered;
        CGFloat x, width;
    } cases[] = {
        {UIInterfaceOrientationPortrait, false, 256, 768 - 256},
        {UIInterfaceOrientationPortrait, true, 0, 768 - 256},
        {UIInterfaceOrientationLandscapeLeft, false, 256, 1024 - 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.orientation) + (c.uncovered ? " uncovered" : ""));
        UIApplication::sharedApplication()->setStatusBarOrientation(c.orientation);
        if (c.uncovered) pad->showRightView(); else pad->showLeftView();
        runFor(0.4);
        EXPECT_EQ(center->frame().origin.x, c.x);
        EXPECT_EQ(center->frame().size.width, c.width);
        EXPECT_EQ(center->frame().origin.y, 20) << "below the status bar";
        EXPECT_EQ(pad->shadowView()->frame(), center->frame()) << "the shadows follow the centre";
    }
    // Rotating to landscape while uncovered covers it; the drag is off in landscape.
    UIApplication::sharedApplication()->setStatusBarOrientation(UIInterfaceOrientationPortrait);
    pad->showRightView();
    runFor(0.4);
    UIApplication::sharedApplication()->setStatusBarOrientation(UIInterfaceOrientationLandscapeLeft);
    runFor(0.4);
    EXPECT_FALSE(pad->isShowingRightView());
    EXPECT_FALSE(pad->trayPanGestureRecognizer()->isEnabled());
    UIApplication::sharedApplication()->setStatusBarOrientation(UIInterfaceOrientationPortrait);
    runFor(0.4);
    EXPECT_TRUE(pad->trayPanGestureRecognizer()->isEnabled());
    // On a pad the focus is ignored and showCenter covers the right pane again.
    pad->showRightView();
    views().showCenter();
    runFor(0.4);
    EXPECT_FALSE(pad->isShowingRightView());
    EXPECT_TRUE(views().isShowingCenter());
    EXPECT_FALSE(views().centerController()->navigationItem()->leftBarButtonItem()) << "no deck buttons on a pad";
}

}  // namespace

namespace {

// The deck closed, open left and open right, and the pad's panes, drawn into the window.
TEST_F(OpeningTest, PicturesOfTheDeckAndThePanes) {
    storeGroup("2001", "Weekend hike");
    NSUserDefaults::standardUserDefaults().setStringForKey("group-2001", kHXLastChatViewedKey);
    showRoot();
    auto phone = views().iPhoneController();
    ASSERT_TRUE(phone->leftController() && phone->rightController());
    auto shot = [&](const std::string& name) {
        runFor(0.5);
        EXPECT_TRUE(window->renderToPNG(screenPicturePath(name)));
        return window->compositedSurface();
    };
    auto tray = [](const Pixel& p) { return std::abs(p.r - 57) <= 8 && std::abs(p.g - 66) <= 8 && std::abs(p.b - 71) <= 8; };

    auto closed = shot("deck-closed");
    // The centre covers the screen: its bar in the application's blue at the top (beside the
    // title, which is white).
    Pixel bar = pixelAt(closed, 290, 32);
    EXPECT_GT(bar.b, 200);
    EXPECT_LT(bar.r, 80);

    phone->showLeft();
    auto left = shot("deck-open-left");
    EXPECT_FALSE(tray(pixelAt(left, 300, 300))) << "the centre's strip at the right";
    Pixel shadow = pixelAt(left, 272, 300), list = pixelAt(left, 250, 300);
    EXPECT_LT(shadow.r + shadow.g + shadow.b, list.r + list.g + list.b) << "the shadow darkens the list's edge";

    phone->showRight();
    auto right = shot("deck-open-right");
    EXPECT_EQ(phone->centerWrapper()->frame().origin.x, -276);
    Pixel strip = pixelAt(right, 20, 300), trayPane = pixelAt(right, 200, 300);
    EXPECT_NE(strip.r + strip.g + strip.b, 0);
    (void)trayPane;

    // The pad in portrait: the centre covers the tray, or the list once the tray is uncovered.
    window->setRootViewController(nullptr);
    UIDevice::currentDevice()->setSimulatedIdiom(UIUserInterfaceIdiomPad);
    NSObjectHXAdditions::resetDeviceAnswersForTesting();
    HXViewManager::resetForTesting();
    showRoot();
    auto pad = views().iPadController();
    ASSERT_TRUE(pad->rightController());
    auto portrait = shot("pad-panes-portrait");
    EXPECT_EQ(pad->centerController()->view()->frame().origin.x, 256);
    pad->showRightView();
    shot("pad-panes-portrait-right");
    EXPECT_EQ(pad->centerController()->view()->frame().origin.x, 0);
    (void)portrait;
}

}  // namespace

#include "Platform/UIKit/UIScreenHost.h"

namespace {

// The desktop shell's mouse reaches the deck as touches: a drag to the right opens the list, a
// click on the centre's strip closes it again, a drag to the left opens the group tray.
TEST_F(OpeningTest, TheMouseDragsTheDeck) {
    storeGroup("2001", "Weekend hike");
    NSUserDefaults::standardUserDefaults().setStringForKey("group-2001", kHXLastChatViewedKey);
    showRoot();
    auto phone = views().iPhoneController();
    // Only this window takes the pointer (windows other tests of the process left on screen go).
    for (const auto& w : UIApplication::sharedApplication()->windows()) {
        if (w != window) w->setHidden(true);
    }
    auto& host = UIScreenHost::shared();
    auto drag = [&](CGFloat from, CGFloat to) {
        host.pointerDown({from, 300});
        for (int i = 1; i <= 10; ++i) {
            runFor(0.02);
            host.pointerMove({from + (to - from) * i / 10, 300});
        }
        host.pointerUp({to, 300});
        runFor(0.5);
    };
    drag(20, 250);
    EXPECT_TRUE(phone->isLeftShowing());
    host.pointerDown({300, 300});
    host.pointerUp({300, 300});
    runFor(0.5);
    EXPECT_TRUE(phone->isCenterShowing());
    drag(300, 60);
    EXPECT_TRUE(phone->isRightShowing());
    EXPECT_EQ(phone->centerWrapper()->frame().origin.x, -276);
}

}  // namespace
