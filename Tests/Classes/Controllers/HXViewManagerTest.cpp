// The view manager's root and centre: the deck on a phone and the panes on a pad, what bootstrap
// puts in the centre signed in and signed out, the welcome screen, and modal screens presented
// and dismissed on the platform's presentation.
#include "Tests/Classes/Controllers/ViewManagerTestFixture.h"
#include "Tests/Classes/Controllers/HomeTrayTestFixture.h"

#include "Classes/Controllers/Onboarding/HXNewUserWelcomeViewController.h"
#include "Classes/Controllers/Account/HXSplashViewController.h"
#include "Classes/Controllers/Onboarding/HXUpgradeLatestViewController.h"
#include "Classes/Controllers/Chat/HXDirectMessageChatViewController.h"
#include "Classes/Controllers/Chat/HXGroupChatViewController.h"
#include "Classes/Controllers/Groups/HXGroupTrayViewController.h"
#include "Classes/Controllers/Shell/HXHomeTrayViewController.h"
#include "Classes/Controllers/Shell/HXSideNavigationController.h"
#include "Classes/Controllers/Shell/HXWelcomeViewController.h"
#include "Classes/Controllers/Shell/HXiPadRootViewController.h"
#include "Classes/Controllers/Shell/HXiPhoneRootViewController.h"
#include "Classes/Model/HXChat.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Classes/Views/HXDeckButton.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIViewController+HXAdditions.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UIWindow.h"

#include <atomic>
#include <set>
#include <thread>

using namespace HuxloTest;

namespace {

// Adds to the window fixture a way to reach the navigation controller in the centre of either root
// and a way to put a group in the store. The tests drive the shared view manager, mostly through
// bootstrap, and read the outcome from its centre and from the root's side controllers. What is
// checked straight after a call is its synchronous part; what the manager leaves to later passes
// of the run loop is awaited with waitUntil, runFor or settle.
class ViewManagerTest : public ViewManagerWindowTest {
protected:
    // Gives the controller that wraps the centre's screen, where views().centerController() gives
    // the screen itself; null if the centre is empty or holds something else. The pad's root is
    // used without a check when there is no phone root, so one of the two must exist before the
    // call.
    static std::shared_ptr<UINavigationController> centerWrapper() {
        auto phone = views().iPhoneController();
        auto center = phone ? phone->centerController() : views().iPadController()->centerController();
        return std::dynamic_pointer_cast<UINavigationController>(center);
    }
    // The new group object is dropped, since the tests reach it later by its id through the store.
    // The type matters to bootstrap: a remembered group of type "open" is not reopened, one of
    // type "group" is.
    static void storeGroup(const std::string& id, const std::string& name, const std::string& type = "private") {
        HXDataManager::sharedInstance().mainContext();
        HXGroup::groupWithDictionary({{"id", id}, {"name", name}, {"type", type}});
        HXDataManager::sharedInstance().save();
    }
};

TEST_F(ViewManagerTest, ThePhoneHasTheDeckAndThePadTheThreePanes) {
    // No showRoot here: asking for the main controller is enough to get a root of the right kind,
    // and asking again must give the same one.
    auto phone = std::dynamic_pointer_cast<HXiPhoneRootViewController>(views().mainViewController());
    ASSERT_TRUE(phone);
    EXPECT_EQ(views().mainViewController(), phone);
    EXPECT_FALSE(views().iPadController());
    // The peek width is how far the centre moves aside. On a screen 320 wide, 276 leaves a strip
    // of 44 of the centre in view.
    EXPECT_EQ(phone->leftPeekWidth(), 276.0);
    EXPECT_EQ(phone->rightPeekWidth(), 276.0);
    EXPECT_TRUE(views().isShowingCenter());
    EXPECT_EQ(phone->supportedInterfaceOrientations(), unsigned(UIInterfaceOrientationMaskAllButUpsideDown));

    // The manager keeps the root it has, so it is reset before a pad root can be had. This reset,
    // the new idiom and the reset of the device answers must all come before the next call of
    // mainViewController.
    HXViewManager::resetForTesting();

    UIDevice::currentDevice()->setSimulatedIdiom(UIUserInterfaceIdiomPad);
    NSObjectHXAdditions::resetDeviceAnswersForTesting();
    auto pad = std::dynamic_pointer_cast<HXiPadRootViewController>(views().mainViewController());
    ASSERT_TRUE(pad);
    EXPECT_FALSE(views().iPhoneController());
    // The width of each side pane, from which the pad's layout follows: the left pane ends and the
    // centre begins at x 256.
    EXPECT_EQ(pad->detailWidth(), 256.0);
    EXPECT_TRUE(views().isShowingCenter());
    EXPECT_EQ(pad->supportedInterfaceOrientations(), unsigned(UIInterfaceOrientationMaskAll));
}

TEST_F(ViewManagerTest, SignedInWithoutARememberedConversationTheWelcomeScreenIsTheCentre) {
    showRoot();
    // The cheap form only fills the centre with an empty screen in a navigation controller, to be
    // replaced once the real bootstrap runs.
    views().cheapBootstrap();
    auto placeholder = centerWrapper();
    ASSERT_TRUE(placeholder);
    ASSERT_EQ(placeholder->viewControllers().size(), 1u);
    // Compares the exact type, because a cast to UIViewController would also succeed for the
    // welcome screen or any other subclass.
    EXPECT_EQ(typeid(*placeholder->viewControllers().front()), typeid(UIViewController));

    views().bootstrap();
    ASSERT_TRUE(centerWrapper());
    // The whole wrapper is exchanged; the welcome screen is not pushed onto the placeholder's
    // stack.
    EXPECT_NE(centerWrapper(), placeholder);
    auto welcome = std::dynamic_pointer_cast<HXWelcomeViewController>(views().centerController());
    ASSERT_TRUE(welcome);
    EXPECT_TRUE(welcome->isViewLoaded());
    // A window shows that the view is part of the hierarchy on screen, which being loaded alone
    // does not.
    EXPECT_TRUE(welcome->view()->window());
    EXPECT_FALSE(welcome->status()->text().empty());
    EXPECT_EQ(UIApplication::sharedApplication()->statusBarStyle(), UIStatusBarStyleLightContent);
    // The centre covers the deck below the status bar's area as well.
    EXPECT_EQ(views().iPhoneController()->centerWrapper()->frame().size.height, UIScreen::mainScreen()->bounds().size.height);
}

TEST_F(ViewManagerTest, BootstrapBuildsTheScreensOfTheRememberedConversation) {
    // The part before the dash picks the kind of conversation and the rest is its id. Group 72 is
    // stored but open, and group 99 and user 98 are not stored at all, so these end at the welcome
    // screen. The rows share one root, so each also checks that the screens of the row before are
    // replaced.
    struct Case {
        std::string remembered;
        const char* centre;  // "group", "user" or "welcome"
    } cases[] = {{"group-71", "group"}, {"group-72", "welcome"}, {"user-73", "user"}, {"group-99", "welcome"},
                 {"user-98", "welcome"}, {"", "welcome"}};
    storeGroup("71", "Climbing", "group");
    storeGroup("72", "Open house", "open");
    // The id makes this the user of the "user-73" row; the save below covers the record before any
    // bootstrap looks for it.
    auto user = HXUser::insertInDefaultManagedObjectContext();
    user->setUserId(std::string("73"));
    user->setName(std::string("Robin"));
    HXDataManager::sharedInstance().save();
    showRoot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remembered);
        if (c.remembered.empty()) {
            // The row without a conversation goes through the manager's own way of forgetting
            // instead of writing an empty value under the key.
            views().clearLastChat();
        } else {
            NSUserDefaults::standardUserDefaults().setStringForKey(c.remembered, kHXLastChatViewedKey);
        }
        auto phone = views().iPhoneController();
        // From the second row on, the tray already holds a list when bootstrap is called. Without
        // the old one to compare with, the wait below would end at once on the list of the
        // previous row.
        auto before = phone->leftController();
        views().bootstrap();
        auto center = views().centerController();
        ASSERT_TRUE(center);
        // The list goes into its closed tray a pass of the run loop after the centre.
        ASSERT_TRUE(waitUntil([&] { return phone->leftController() && phone->leftController() != before; }))
            << "the new list in the left tray";
        auto left = std::dynamic_pointer_cast<HXSideNavigationController>(phone->leftController());
        ASSERT_TRUE(left) << "the list is in a side wrapper";
        EXPECT_TRUE(std::dynamic_pointer_cast<HXHomeTrayViewController>(left->viewControllers().front()));
        auto item = center->navigationItem();
        EXPECT_TRUE(std::dynamic_pointer_cast<HXDeckButton>(item->leftBarButtonItem()->customView())) << "the list button";
        const std::string kind = c.centre;
        if (kind == "group") {
            auto chat = std::dynamic_pointer_cast<HXGroupChatViewController>(center);
            ASSERT_TRUE(chat);
            EXPECT_EQ(chat->group()->groupId(), std::optional<std::string>("71"));
            auto right = std::dynamic_pointer_cast<HXSideNavigationController>(phone->rightController());
            ASSERT_TRUE(right);
            auto tray = std::dynamic_pointer_cast<HXGroupTrayViewController>(right->viewControllers().front());
            ASSERT_TRUE(tray);
            // The chat and the tray must share one group object, not two that merely have the same
            // id.
            EXPECT_EQ(tray->group(), chat->group());
            // The tray lies under the whole screen but shows only 276 of its 320 points, so its
            // content starts at 320 - 276 = 44.
            EXPECT_EQ(right->leftIndent(), 44) << "only the uncovered part of the right tray";
            ASSERT_TRUE(item->rightBarButtonItem()) << "the more-info button";
        } else if (kind == "user") {
            auto chat = std::dynamic_pointer_cast<HXDirectMessageChatViewController>(center);
            ASSERT_TRUE(chat);
            EXPECT_EQ(chat->user()->name(), std::optional<std::string>("Robin"));
            // A direct message has neither a tray on the right nor the button that would open one.
            EXPECT_FALSE(phone->rightController());
            EXPECT_FALSE(item->rightBarButtonItem());
        } else {
            EXPECT_TRUE(std::dynamic_pointer_cast<HXWelcomeViewController>(center));
            // The "group-71" row leaves a group tray on the right, so the "group-72" row straight
            // after it fails here if bootstrap does not take that tray away.
            EXPECT_FALSE(phone->rightController());
        }
    }
}

TEST_F(ViewManagerTest, WithNothingRememberedTheNewestConversationFollowsAFullRefresh) {
    showRoot();
    views().bootstrap();
    EXPECT_TRUE(views().centerControllerIsWelcomeView());
    // Fills the store from the emulator. The same bootstrap call that gave the welcome screen
    // above may pick a conversation by itself only after this refresh is complete.
    HXApplicationTaskManager::sharedManager().updateInboxRightNow();
    ASSERT_TRUE(waitUntil([] { return HXApplicationTaskManager::sharedManager().hasFullRefreshedInbox(); }, 60));
    settle();
    views().bootstrap();
    EXPECT_TRUE(views().centerControllerIsAChatView()) << "the most recently active conversation";

    // The welcome screen gives way to the newest conversation without sliding the deck.
    views().showWelcomeView();
    ASSERT_TRUE(views().centerControllerIsWelcomeView());
    // Opened first so that the check of isLeftShowing further down can tell whether the swap moved
    // the deck.
    views().openLeftView();
    views().swapWelcome();
    // In steps of their own on the main run loop; asked again meanwhile, nothing more is opened.
    EXPECT_TRUE(views().centerControllerIsWelcomeView()) << "the swap waits for the next pass";
    // A second request while the first is still pending; it must not lead to a second chat screen.
    views().swapWelcome();
    ASSERT_TRUE(waitUntil([] { return views().centerControllerIsAChatView(); })) << "the newest conversation in the centre";
    // Kept to compare with the centre after a further 0.3 seconds: a second opening would have put
    // another wrapper there.
    auto opened = views().iPhoneController()->centerController();
    EXPECT_TRUE(views().iPhoneController()->isLeftShowing());
    // The newest of every conversation, not merely the first one read.
    auto chats = HXDataManager::sharedInstance().allChatsDesc();
    // At least two conversations are needed, or picking the first and picking the newest could not
    // be told apart. The list is in descending order, so the front is the newest.
    ASSERT_TRUE(chats && chats->size() > 1);
    auto newest = std::dynamic_pointer_cast<HXGroup>(chats->front());
    ASSERT_TRUE(newest && newest->groupId());
    EXPECT_EQ(views().referenceIdForLastChat(), newest->groupId());
    auto chat = std::dynamic_pointer_cast<HXGroupChatViewController>(views().centerController());
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->group()->groupId(), newest->groupId());
    auto right = std::dynamic_pointer_cast<HXSideNavigationController>(views().iPhoneController()->rightController());
    ASSERT_TRUE(right) << "the group's tray";
    auto tray = std::dynamic_pointer_cast<HXGroupTrayViewController>(right->viewControllers().front());
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->group()->groupId(), newest->groupId());
    runFor(0.3);
    EXPECT_EQ(views().iPhoneController()->centerController(), opened) << "opened once";

    // A new welcome screen while a swap is under way: that swap gives up, and the request made
    // for the new one meanwhile is not lost.
    views().showWelcomeView();
    // This swap belongs to the welcome screen that the next line replaces. The later request has
    // to be served even though the first is still on its way.
    views().swapWelcome();
    views().showWelcomeView();
    ASSERT_TRUE(views().centerControllerIsWelcomeView());
    views().swapWelcome();
    ASSERT_TRUE(waitUntil([] { return views().centerControllerIsAChatView(); })) << "the swap asked for the newer welcome screen";
    EXPECT_EQ(views().referenceIdForLastChat(), newest->groupId());

    // A conversation the person opens while the swap is under way stays: the swap gives up.
    std::shared_ptr<HXGroup> other;
    // There is no break, so the last match wins: the group furthest from the newest among those of
    // type "group". That makes it easy to tell from the one the swap would open.
    for (auto& c : *chats) {
        auto g = std::dynamic_pointer_cast<HXGroup>(c);
        if (g && g->groupId() && g->groupId() != newest->groupId() && g->chatType() == std::optional<std::string>("group")) other = g;
    }
    ASSERT_TRUE(other);
    // The swap works over several passes of the run loop, so the person's choice is made to fall
    // after zero, one and two of them. With zero the swap has been requested but has not run at
    // all.
    for (int passes = 0; passes < 3; ++passes) {
        SCOPED_TRACE(passes);
        views().showWelcomeView();
        ASSERT_TRUE(views().centerControllerIsWelcomeView());
        views().swapWelcome();
        for (int i = 0; i < passes; ++i) NSRunLoop::currentRunLoop()->runOnce(0);
        views().showGroupAndForceCenterFocus(*other->groupId(), false);
        // Gives whatever is left of the swap the time to run before the checks; without it, a swap
        // that wrongly went on could replace the chat after the test had looked.
        settle();
        auto shown = std::dynamic_pointer_cast<HXGroupChatViewController>(views().centerController());
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->group()->groupId(), other->groupId());
        EXPECT_EQ(views().referenceIdForLastChat(), other->groupId());
        // The tray is checked apart from the centre, since a swap stopped halfway could leave the
        // newest group's tray beside the other group's chat.
        auto side = std::dynamic_pointer_cast<HXSideNavigationController>(views().iPhoneController()->rightController());
        ASSERT_TRUE(side);
        auto its = std::dynamic_pointer_cast<HXGroupTrayViewController>(side->viewControllers().front());
        ASSERT_TRUE(its);
        EXPECT_EQ(its->group()->groupId(), other->groupId()) << "its own tray on the right";
    }
}

TEST_F(ViewManagerTest, AModalFollowsBootstrapByTheUserFlags) {
    // Having just registered wins over not having used version 4.4: the first row meets both
    // conditions and gets the welcome alone. The upgrade screen needs both flags off, and the last
    // row gets no modal.
    struct Case {
        bool justRegistered, hasUsedVersion44;
        const char* modal;
    } cases[] = {{true, false, "welcome"}, {true, true, "welcome"}, {false, false, "upgrade"}, {false, true, nullptr}};
    showRoot();
    auto root = views().mainViewController();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.justRegistered) + std::to_string(c.hasUsedVersion44));
        auto& defaults = NSUserDefaults::standardUserDefaults();
        defaults.setBoolForKey(c.justRegistered, kHXUserFlagJustRegisteredKey);
        defaults.setBoolForKey(c.hasUsedVersion44, kHXUserFlagHasUsedVersion44Key);
        // The loop does not dismiss what a row presented, so bootstrap has to clear it. The last
        // row, which expects nothing, comes right after the one that leaves the upgrade screen up.
        views().bootstrap();
        // A fixed time instead of a wait for a condition, because the last row checks that no
        // modal is there and an early look would prove nothing.
        runFor(0.8);
        auto modal = root->presentedViewController();
        if (!c.modal) {
            EXPECT_FALSE(modal);
        } else if (std::string(c.modal) == "welcome") {
            EXPECT_TRUE(std::dynamic_pointer_cast<HXNewUserWelcomeViewController>(modal));
            // A second screen stacked on the welcome would show that the upgrade was presented as
            // well.
            EXPECT_FALSE(modal->presentedViewController()) << "only the new-user welcome";
        } else {
            EXPECT_TRUE(std::dynamic_pointer_cast<HXUpgradeLatestViewController>(modal));
        }
    }
}

TEST_F(ViewManagerTest, BootstrapLoadsTheUserRecordOnceThenTheEmojiCatalogue) {
    // Whether the settings hold the user's id decides what bootstrap requests. The first half runs
    // with the id cleared and expects the user record, the second with the demo user's id and
    // expects the catalogue.
    auto& settings = HXSettingsManager::sharedSettings();
    settings.user()->setUserId("");
    settings.saveSettings();
    // The user record's answer (after which a user refresh fetches the catalogue by itself) is
    // held back, so what is checked is what bootstrap alone asked for.
    emulator->delayNext(1500, 1, "users/me");
    showRoot();
    views().bootstrap();
    EXPECT_TRUE(waitUntil([&] { return !emulator->posted("/users/me", "GET").empty(); }));
    // Looked at as soon as the user request has been seen, while its answer is still held back, so
    // a catalogue request here could only come from bootstrap.
    EXPECT_TRUE(emulator->posted("powerups", "GET").empty());

    settings.user()->setUserId(ServiceEmulator::demoUserId);
    settings.saveSettings();
    // The emulator still lists the user request of the first half, which would fail the last check
    // of this test.
    emulator->clearPosted();
    views().bootstrap();
    EXPECT_TRUE(waitUntil([&] { return !emulator->posted("powerups", "GET").empty(); }));
    EXPECT_TRUE(emulator->posted("/users/me", "GET").empty());
}

TEST_F(ViewManagerTest, SignedOutTheSplashScreenIsAloneInTheCentre) {
    // Without a token the user counts as signed out, and bootstrap builds neither the list nor any
    // tray.
    HXSettingsManager::sharedSettings().resetToken();
    showRoot();
    views().bootstrap();
    auto splash = std::dynamic_pointer_cast<HXSplashViewController>(views().centerController());
    ASSERT_TRUE(splash);
    EXPECT_TRUE(splash->isViewLoaded());
    EXPECT_EQ(splash->facebookButton()->title(), std::optional<std::string>("Connect with Facebook"));
    EXPECT_FALSE(views().iPhoneController()->leftController());
    EXPECT_FALSE(views().iPhoneController()->rightController());
    EXPECT_EQ(UIApplication::sharedApplication()->statusBarStyle(), UIStatusBarStyleDefault);
    // Nothing is shown to a signed-out user in place of the welcome screen.
    views().showWelcomeView();
    // Asking for the welcome screen while signed out leaves the splash screen where it is.
    EXPECT_TRUE(std::dynamic_pointer_cast<HXSplashViewController>(views().centerController()));
}

// The phone's centre goes in at once and the list into its closed tray in a later pass of the
// run loop: what is saved in between still reaches the list, and a bootstrap that comes in
// between (signing out, here) keeps the earlier one's list out of its deck.
TEST_F(ViewManagerTest, TheListThatFollowsTheCentreMissesNothingSavedMeanwhile) {
    showRoot();
    auto phone = views().iPhoneController();
    // Nothing may turn the run loop between this call and the check of the left controller, or the
    // list would already be in its tray.
    views().bootstrap();
    EXPECT_TRUE(std::dynamic_pointer_cast<HXWelcomeViewController>(views().centerController())) << "the centre at once";
    EXPECT_FALSE(phone->leftController()) << "the list waits for the next pass";
    // Saved on the main thread and on the data queue before the list is in its tray.
    HomeTrayTest::storeGroup("81", "Saved meanwhile", 0);
    // Atomic because the block sets it on the data queue while the main thread polls it.
    std::atomic<bool> stored{false};
    HXBackgroundManager::sharedManager()->runBackgroundBlock([&] {
        HomeTrayTest::storeGroup("82", "Merged meanwhile", 0);
        stored = true;
    });
    // Returns an empty set as long as the wrapper, the list or its results controller is missing,
    // so it can be polled from the moment the tray is still empty. Conversations without a name
    // are left out.
    auto listed = [&] {
        auto side = std::dynamic_pointer_cast<HXSideNavigationController>(phone->leftController());
        auto list = side ? std::dynamic_pointer_cast<HXHomeTrayViewController>(side->viewControllers().front()) : nullptr;
        std::set<std::string> names;
        if (!list || !list->frc) return names;
        for (auto& object : list->frc->fetchedObjects()) {
            if (auto chat = std::dynamic_pointer_cast<HXChat>(object); chat && chat->name()) names.insert(*chat->name());
        }
        return names;
    };
    ASSERT_TRUE(waitUntil([&] { return stored && listed().count("Saved meanwhile") && listed().count("Merged meanwhile"); }, 30))
        << "both conversations in the list, which holds " << listed().size();
    // Used without checks: the wait above could only succeed by going through this same wrapper
    // and list.
    auto side = std::dynamic_pointer_cast<HXSideNavigationController>(phone->leftController());
    auto list = std::dynamic_pointer_cast<HXHomeTrayViewController>(side->viewControllers().front());
    // The names came from the results controller alone, which can be up to date while the table is
    // not, so the two counts are compared.
    EXPECT_EQ(list->tableViewNumberOfRowsInSection(list->tableView().get(), 0), NSInteger(list->frc->fetchedObjects().size()))
        << "the table shows every listed row";

    // Signed out before the next pass: the signed-in list never goes into the splash's deck.
    views().bootstrap();
    HXSettingsManager::sharedSettings().resetToken();
    views().bootstrap();
    EXPECT_TRUE(std::dynamic_pointer_cast<HXSplashViewController>(views().centerController()));
    // Lets the pass left over from the earlier bootstrap come and go; only then does an empty tray
    // mean that its list was held back.
    runFor(0.3);
    EXPECT_FALSE(phone->leftController()) << "no list beside the splash screen";
    EXPECT_FALSE(phone->rightController());
}

TEST_F(ViewManagerTest, BootstrapFromAnotherThreadBuildsOnTheMainThreadLater) {
    showRoot();
    // Joined before the check, so the call has returned by then. The main run loop has not turned
    // in the meantime, which is why the centre is still certain to be empty.
    std::thread([] { views().bootstrap(); }).join();
    EXPECT_FALSE(views().centerController());
    EXPECT_TRUE(waitUntil([] { return std::dynamic_pointer_cast<HXWelcomeViewController>(views().centerController()) != nullptr; }));
}

TEST_F(ViewManagerTest, TheWelcomeScreenForgetsTheLastChatAndDismissesModals) {
    storeGroup("71", "Climbing", "group");
    NSUserDefaults::standardUserDefaults().setStringForKey("group-71", kHXLastChatViewedKey);
    showRoot();
    // Without this flag bootstrap would present the upgrade screen, and the modal of this test
    // would not be the only one to dismiss.
    NSUserDefaults::standardUserDefaults().setBoolForKey(true, kHXUserFlagHasUsedVersion44Key);
    views().bootstrap();
    ASSERT_TRUE(views().centerControllerIsAChatView());
    auto modal = UIViewController::create();
    views().presentModalViewControllerAnimatedClearAllOtherModals(modal, false, false);
    // Even without animation the presentation finishes later, so the test waits for it before
    // asking for the dismissal.
    ASSERT_TRUE(waitUntil([&] { return !modal->isBeingPresented() && views().mainViewController()->presentedViewController(); }));
    views().showWelcomeView();
    // Forgetting the conversation and changing the centre are done when the call returns; the
    // modal's dismissal takes longer and is awaited below.
    EXPECT_FALSE(views().referenceIdForLastChat());
    EXPECT_TRUE(std::dynamic_pointer_cast<HXWelcomeViewController>(views().centerController()));
    EXPECT_TRUE(waitUntil([] { return !views().mainViewController()->presentedViewController(); }));
}

TEST_F(ViewManagerTest, ModalScreensGoOverTheTopMostOneOrAloneAfterClearing) {
    NSUserDefaults::standardUserDefaults().setBoolForKey(true, kHXUserFlagHasUsedVersion44Key);
    showRoot();
    views().bootstrap();
    auto root = views().mainViewController();
    auto first = UIViewController::create();
    auto second = UIViewController::create();
    views().presentModalViewControllerAnimatedClearAllOtherModals(first, false, false);
    // The first screen must be fully up before the next request, since the second is meant to be
    // presented by the topmost screen and not by the root.
    ASSERT_TRUE(waitUntil([&] { return root->presentedViewController() == first && !first->isBeingPresented(); }));
    views().presentModalViewControllerAnimatedClearAllOtherModals(second, false, false);
    ASSERT_TRUE(waitUntil([&] { return first->presentedViewController() == second && !second->isBeingPresented(); }));
    EXPECT_TRUE(second->view()->window());

    // With clearing every modal goes first and the new screen is the root's own.
    auto third = UIViewController::create();
    views().presentModalViewControllerAnimatedClearAllOtherModals(third, false, true);
    ASSERT_TRUE(waitUntil([&] { return root->presentedViewController() == third && !third->isBeingPresented(); }));
    // The chain is now the root and the third screen alone. The first has lost its presenter and
    // the second its window, so neither lingers behind the new one.
    EXPECT_FALSE(third->presentedViewController());
    EXPECT_FALSE(first->presentingViewController());
    EXPECT_FALSE(second->view()->window());
    EXPECT_TRUE(third->view()->window());

    views().dismissAllModals();
    EXPECT_TRUE(waitUntil([&] { return !root->presentedViewController() && !third->view()->window(); }));
    // With the modals gone, the centre's view must be back in the window.
    EXPECT_TRUE(views().centerController()->view()->window());
}

TEST_F(ViewManagerTest, ThePadLaysOutThreePanesAndUncoversTheRightOneWhenAsked) {
    UIDevice::currentDevice()->setSimulatedIdiom(UIUserInterfaceIdiomPad);
    NSObjectHXAdditions::resetDeviceAnswersForTesting();
    // The root made by the next call is a pad's only because the idiom and the device answers were
    // changed before it.
    HXViewManager::resetForTesting();
    showRoot();
    auto pad = views().iPadController();
    ASSERT_TRUE(pad);
    // Plain controllers are enough here, as the frames checked below come from the pad's own
    // layout.
    auto left = UIViewController::create(), center = UIViewController::create(), right = UIViewController::create();
    views().setCenterLeftRight(center, left, right);
    const CGFloat W = pad->view()->bounds().size.width;
    const CGFloat T = UIViewControllerHXAdditions::statusBarTopInset(*pad);
    EXPECT_EQ(T, 20);
    EXPECT_EQ(left->view()->frame(), CGRectMake(0, T, 256, pad->view()->bounds().size.height - T));
    // Portrait is 768 wide, so the right pane starts at 768 - 256 = 512 and the centre, from 256
    // to 768, covers it completely.
    EXPECT_EQ(right->view()->frame().origin.x, W - 256);
    EXPECT_EQ(center->view()->frame().origin.x, 256);
    EXPECT_EQ(center->view()->frame().size.width, W - 256);
    // The centre lies on top of both panes.
    EXPECT_EQ(pad->view()->subviews().back(), center->view());

    pad->showRightView();
    // At x 0 a centre 512 wide ends where the right pane begins, so that pane is uncovered and the
    // left one hidden.
    EXPECT_TRUE(waitUntil([&] { return center->view()->frame().origin.x == 0; }));
    views().showCenter();
    EXPECT_TRUE(waitUntil([&] { return center->view()->frame().origin.x == 256; }));
    EXPECT_FALSE(pad->isShowingRightView());
    EXPECT_TRUE(views().isShowingCenter());
}

TEST_F(ViewManagerTest, TheDeckTellsWhetherItsCentreShowsAndTestsMayOverrideIt) {
    showRoot();
    auto phone = views().iPhoneController();
    auto left = UIViewController::create();
    views().setCenterLeftRight(UIViewController::create(), left, nullptr);
    views().openLeftView();
    EXPECT_TRUE(phone->isLeftShowing());
    EXPECT_FALSE(views().isShowingCenter());
    // Read without waiting: the wrapper's frame has its final place as soon as the tray is opened,
    // 276 to the right.
    EXPECT_EQ(phone->centerWrapper()->frame().origin.x, 276.0);
    views().showCenter();
    // The state changes with the call, while the frame gets back to 0 only later and is awaited.
    EXPECT_TRUE(views().isShowingCenter());
    EXPECT_TRUE(waitUntil([&] { return phone->centerWrapper()->frame().origin.x == 0.0; }));
    // Opening a group with focus brings the centre back; without, the tray stays open.
    views().openLeftView();
    // The second argument says whether to bring the centre into view. Group 5 is not stored here,
    // and the flag holds for it all the same: false leaves the list open, and showGroup closes it.
    views().showGroupAndForceCenterFocus("5", false);
    EXPECT_TRUE(phone->isLeftShowing());
    views().showGroup("5");
    EXPECT_TRUE(waitUntil([] { return views().isShowingCenter(); }));
}

}  // namespace
