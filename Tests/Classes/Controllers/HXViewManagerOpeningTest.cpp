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
#include "Tests/Support/ScreenChecks.h"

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
        // The phone's list goes into its tray a pass of the run loop after the centre.
        if (auto phone = views().iPhoneController()) {
            ASSERT_TRUE(waitUntil([&] { return phone->leftController() != nullptr; })) << "the list in the left tray";
        }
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

TEST_F(OpeningTest, ALoadingScreenHandsOverOnlyWhileItIsStillOnScreen) {
    storeGroup("2001", "Weekend hike");
    showRoot();
    // The manual clock holds the hand-over's pause, so the person can leave between the stored
    // answer and the hand-over.
    ManualClock clock(PlatformClock::now());
    auto answered = [] {
        return HXAPIClient::sharedClient().currentOperations().empty() &&
               HXAPIClient::sharedV3Client().currentOperations().empty() &&
               HXQueueManager::sharedOperationQueue()->operationCount() == 0;
    };
    auto groupOpened = [](const char* id) {
        auto chat = centre<HXGroupChatViewController>();
        return chat && chat->group() && chat->group()->groupId() == std::optional<std::string>(id);
    };
    struct Case {
        const char* name;
        std::function<void()> open;
        std::function<bool()> stored;
        std::function<bool()> opened;
    } cases[] = {
        {"group", [] { views().showGroup("2002"); }, [] { return HXGroup::groupWithId("2002") != nullptr; },
         [&] { return groupOpened("2002"); }},
        {"user", [] { views().showUser("1002"); }, [] { return HXUser::userWithId("1002") != nullptr; },
         [] { return centre<HXDirectMessageChatViewController>() != nullptr; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.open();
        ASSERT_TRUE(loadingScreen());
        ASSERT_TRUE(waitUntil([&] { return c.stored() && answered(); }, 60)) << "the answer stored, its operation over";
        // Left for another conversation during the pause: the person is not pulled back.
        views().showGroup("2001");
        auto other = centre<HXGroupChatViewController>();
        ASSERT_TRUE(other && other->group());
        clock.advance(HXLoadingViewController::kHandOverDelay + 0.1);
        runFor(0.3);
        EXPECT_EQ(views().centerController(), other) << "the conversation the person went to stays";
        EXPECT_FALSE(c.opened());
        EXPECT_EQ(views().referenceIdForLastChat(), std::optional<std::string>("2001"));
    }
    // One still on screen hands over to what it loaded once the pause has passed.
    views().showGroup("2003");
    ASSERT_TRUE(loadingScreen());
    ASSERT_TRUE(waitUntil([&] { return HXGroup::groupWithId("2003") != nullptr && answered(); }, 60));
    EXPECT_FALSE(groupOpened("2003")) << "not before the pause";
    clock.advance(HXLoadingViewController::kHandOverDelay + 0.1);
    ASSERT_TRUE(waitUntil([&] { return groupOpened("2003"); }, 60)) << "the loaded group opened";
    EXPECT_EQ(views().referenceIdForLastChat(), std::optional<std::string>("2003"));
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

    auto trayShare = [&](cairo_surface_t* s, CGRect r) {
        double all = r.size.width * r.size.height * 4;
        return countNear(s, r, 57, 66, 71, 8) / all;
    };
    auto blue = [](const Pixel& p) { return std::abs(p.r - 39) <= 12 && std::abs(p.g - 163) <= 12 && std::abs(p.b - 240) <= 12; };

    auto closed = shot("deck-closed");
    // The centre covers the screen: its bar in the application's blue under the status bar, the
    // white title in its middle, the list button's three white bars at the left and the group's
    // more-info icon at the right.
    for (double x : {100.0, 230.0, 290.0}) EXPECT_TRUE(blue(pixelAt(closed, x, 58))) << x << " " << pixelAt(closed, x, 58).str();
    EXPECT_GT(countNear(closed, CGRectMake(90, 22, 140, 40), 255, 255, 255, 40), 80) << "the white title";
    EXPECT_GT(countNear(closed, CGRectMake(0, 22, 40, 40), 255, 255, 255, 40), 60) << "the list button's bars";
    EXPECT_GT(countNear(closed, CGRectMake(280, 22, 40, 40), 255, 255, 255, 40), 60) << "the more-info icon";
    EXPECT_LT(trayShare(closed, CGRectMake(0, 70, 320, 400)), 0.05) << "no tray shows";

    phone->showLeft();
    auto left = shot("deck-open-left");
    // The list fills x 0-276 under the status bar; the centre's strip is at the right, its left
    // edge at 276 with the shadow darkening the list's edge.
    EXPECT_EQ(phone->centerWrapper()->frame().origin.x, 276);
    EXPECT_GT(trayShare(left, CGRectMake(0, 20, 270, 548)), 0.4) << "the dark list";
    EXPECT_FALSE(tray(pixelAt(left, 300, 300))) << "the centre's strip at the right";
    EXPECT_TRUE(blue(pixelAt(left, 300, 58))) << "the centre's bar in the strip";
    Pixel shadow = pixelAt(left, 272, 300), list = pixelAt(left, 250, 300);
    EXPECT_LT(shadow.r + shadow.g + shadow.b, list.r + list.g + list.b) << "the shadow darkens the list's edge";

    phone->showRight();
    auto right = shot("deck-open-right");
    // The group tray from x 44 (its tab strip at the top), the centre's strip at the left.
    EXPECT_EQ(phone->centerWrapper()->frame().origin.x, -276);
    EXPECT_FALSE(tray(pixelAt(right, 20, 300))) << "the centre's strip at the left";
    EXPECT_TRUE(blue(pixelAt(right, 20, 58))) << "the centre's bar in the strip";
    EXPECT_GT(inkIn(right, CGRectMake(50, 22, 260, 40), pixelAt(right, 46, 62), 30), 200) << "the tray's tabs";
    EXPECT_GT(trayShare(right, CGRectMake(44, 64, 276, 504)) + 0.0, 0.05) << "the tray's dark fill";
    Pixel edge = pixelAt(right, 45, 400), inside = pixelAt(right, 60, 400);
    EXPECT_LE(edge.r + edge.g + edge.b, inside.r + inside.g + inside.b + 6) << "the shadow right of the centre";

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
    // The list's pane at the left in the tray colour, the centre 512 wide beside it with its blue
    // bar, the shadows at its edges.
    EXPECT_GT(trayShare(portrait, CGRectMake(0, 20, 240, 1004)), 0.3) << "the list's pane";
    EXPECT_TRUE(blue(pixelAt(portrait, 512, 58))) << pixelAt(portrait, 512, 58).str();
    EXPECT_FALSE(blue(pixelAt(portrait, 240, 58))) << "the bar ends at the centre's edge";
    Pixel padShadow = pixelAt(portrait, 252, 600), padList = pixelAt(portrait, 200, 600);
    EXPECT_LT(padShadow.r + padShadow.g + padShadow.b, padList.r + padList.g + padList.b + 1) << "the shadow left of the centre";
    pad->showRightView();
    auto portraitRight = shot("pad-panes-portrait-right");
    EXPECT_EQ(pad->centerController()->view()->frame().origin.x, 0);
    EXPECT_TRUE(blue(pixelAt(portraitRight, 256, 58)));
    EXPECT_FALSE(blue(pixelAt(portraitRight, 600, 58))) << "the right pane uncovered";
    EXPECT_GT(inkIn(portraitRight, CGRectMake(520, 22, 240, 40), pixelAt(portraitRight, 516, 62), 30), 200) << "its tabs";

    // Landscape: three panes 256 | 512 | 256.
    UIApplication::sharedApplication()->setStatusBarOrientation(UIInterfaceOrientationLandscapeLeft);
    runFor(0.5);
    auto landscape = shot("pad-panes-landscape");
    // The screen stays a portrait surface that the window draws turned: a landscape point (x, y)
    // lands at (y, 1024 - x).
    ASSERT_EQ(cairo_image_surface_get_width(landscape), 1536);
    auto turned = [](CGFloat x, CGFloat y) { return CGPoint{y, 1024 - x}; };
    auto turnedRect = [](CGRect r) { return CGRectMake(r.origin.y, 1024 - r.origin.x - r.size.width, r.size.height, r.size.width); };
    auto at = [&](CGFloat x, CGFloat y) { CGPoint p = turned(x, y); return pixelAt(landscape, p.x, p.y); };
    EXPECT_EQ(pad->centerController()->view()->frame(), (CGRect{{256, 20}, {512, 748}}));
    EXPECT_GT(trayShare(landscape, turnedRect(CGRectMake(0, 300, 240, 460))), 0.3) << "the list's pane";
    EXPECT_TRUE(blue(at(512, 58))) << at(512, 58).str();
    EXPECT_FALSE(blue(at(240, 58))) << "the list's pane left of the centre";
    EXPECT_FALSE(blue(at(790, 58))) << "the tray's pane right of the centre";
    EXPECT_GT(inkIn(landscape, turnedRect(CGRectMake(776, 22, 240, 40)), at(772, 62), 30), 200) << "the tray's tabs";
    EXPECT_GT(inkIn(landscape, turnedRect(CGRectMake(300, 22, 424, 40)), at(262, 40), 40), 100) << "the centre's title";
    UIApplication::sharedApplication()->setStatusBarOrientation(UIInterfaceOrientationPortrait);
    runFor(0.5);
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

// The group tray's one peek, as a person first meets it: the deck settles on a group chat, a
// second later the centre moves aside to show the tray and slides back, and the client goes on
// (the group chat hears the deck settle again and marks its lines read).
TEST_F(OpeningTest, TheFirstGroupChatPeeksAtItsTrayAndComesBack) {
    NSUserDefaults::standardUserDefaults().removeObjectForKey("HXHasBouncedRightTray");
    storeGroup("2001", "Weekend hike");
    showRoot();
    views().showGroup("2001");
    auto phone = views().iPhoneController();
    ASSERT_TRUE(phone);
    ASSERT_TRUE(waitUntil([&] { return views().isShowingCenter() && centre<HXGroupChatViewController>(); }))
        << "the group chat in the centre";
    // From the list, as a person opens it: the deck slides back and settles on the chat.
    views().openLeftView();
    ASSERT_TRUE(waitUntil([&] { return phone->isLeftShowing() && phone->centerWrapper()->frame().origin.x > 200; }))
        << "the list uncovered";
    views().showGroup("2001");
    ASSERT_TRUE(waitUntil([&] { return views().isShowingCenter() && phone->centerWrapper()->frame().origin.x == 0; }))
        << "the deck settled on the group chat";
    std::vector<std::string> settled;
    auto token = NSNotificationCenter::defaultCenter().addObserverForName(
        kHXiPhoneAnimatedToCenter, nullptr, nullptr, [&](const NSNotification&) { settled.push_back("centre"); });
    double leftmost = 0;
    const bool peeked = waitUntil([&] {
        leftmost = std::min(leftmost, phone->centerWrapper()->layer()->presentationLayer()->frame().origin.x);
        return leftmost < -40;
    });
    EXPECT_TRUE(peeked) << "the centre moved aside to show the tray (leftmost x " << leftmost << ")";
    EXPECT_TRUE(NSUserDefaults::standardUserDefaults().boolForKey("HXHasBouncedRightTray"));
    EXPECT_TRUE(waitUntil([&] { return !settled.empty() && phone->centerWrapper()->frame().origin.x == 0; }))
        << "the centre came back and the deck said so";
    EXPECT_TRUE(phone->isCenterShowing());
    runFor(1.5);
    EXPECT_EQ(phone->centerWrapper()->frame().origin.x, 0) << "one peek only";
    NSNotificationCenter::defaultCenter().removeObserver(token);
    NSUserDefaults::standardUserDefaults().removeObjectForKey("HXHasBouncedRightTray");
}
