// The phone's sliding deck on the manual clock: drags that settle by velocity and position, the
// settling animation's durations and notifications, where drags may not begin, trays that lose
// their screen, the slide of a new centre, the peek, the strip tap, visibility and shadows; and
// the side trays' navigation controller with its indents.
#include "Classes/Controllers/Shell/HXSideNavigationController.h"
#include "Classes/Controllers/Shell/HXiPhoneRootViewController.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Views/HXBaseTableViewController.h"
#include "Classes/Views/HXBaseViewController.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/UIKit/CAGradientLayer.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIPanGestureRecognizer.h"
#include "Platform/UIKit/UITapGestureRecognizer.h"
#include "Platform/UIKit/UIWindow.h"
#include "Tests/Platform/UIKit/UIKitTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Exercises the sliding deck by sending synthetic touches or direct calls to a controller in a
// test window, then moving the clock forward by hand. Notification observers append names to one
// list in the order they arrive, so a test can check the sequence as well as the final position.
// Tests normally install fresh screens, perform one action, let time pass, and then compare the
// deck's state, the centre's x and that list. Nothing settles until the clock moves, so values
// read straight after a call show what it did synchronously. The list has to be emptied after any
// preparation that opens or closes a tray, or its notifications would be counted with the action
// under test.
const char* const kTrayNotifications[] = {kHXiPhoneStartedTrayAnimation, kHXiPhoneAnimatedToCenter, kHXiPhoneAnimatedToLeft,
                                          kHXiPhoneAnimatedToRight, kHXiPhoneEndedTrayAnimation};

// Keeps one deck per test, with both peek widths at 276 on a 320-point screen. An open tray
// therefore leaves a 44-point strip of the centre visible, and the centre rests at x 0, 276 with
// the left tray open, or -276 with the right one open.
class DeckTest : public UIKitTest {
protected:
    void SetUp() override {
        UIKitTest::SetUp();
        // The manager is a shared singleton that the deck suspends and resumes. Resetting it here
        // and again in TearDown keeps one test's suspension from reaching the next.
        HXBackgroundManager::resetForTesting();
        for (const char* name : kTrayNotifications) {
            // The closure holds this fixture's address, so its token is kept and must be removed
            // before the fixture goes away. The name is captured by value because the loop
            // variable changes on each pass.
            tokens.push_back(NSNotificationCenter::defaultCenter().addObserverForName(
                name, nullptr, nullptr, [this, name](const NSNotification&) { posted.push_back(name); }));
        }
        window = makeWindow();
        deck = HXiPhoneRootViewController::create();
        deck->setLeftPeekWidth(276);
        deck->setRightPeekWidth(276);
        window->setRootViewController(deck);
        // Gives the deck time to appear and lay itself out. Whatever that posts is dropped on the
        // next line, so each test starts with an empty list.
        frames(0.5);
        posted.clear();
    }
    void TearDown() override {
        // Observers go first, so that nothing posted while the window and deck are taken apart is
        // recorded.
        for (auto& t : tokens) NSNotificationCenter::defaultCenter().removeObserver(t);
        window->setRootViewController(nullptr);
        window.reset();
        deck.reset();
        HXBackgroundManager::resetForTesting();
        UIKitTest::TearDown();
    }
    // Installs a new centre and the requested trays, with a null pointer for a missing one.
    // Closing the deck first matters when it is called repeatedly, as in the table of drags: every
    // round then starts from rest at x 0, whatever the last one left open. The list is cleared
    // last, so neither the closing nor the installation shows up in it.
    void fill(bool withLeft, bool withRight) {
        deck->showCenter();
        frames(0.5);
        center = UINavigationController::create(UIViewController::create());
        left = withLeft ? UIViewController::create() : nullptr;
        right = withRight ? UIViewController::create() : nullptr;
        deck->setCenterLeftRight(center, left, right);
        frames(0.5);
        posted.clear();
    }
    CGFloat centerX() const { return deck->centerWrapper()->frame().origin.x; }
    // A horizontal drag from x0 by dx in steps of `step` points, each taking `dt` seconds.
    void drag(CGFloat x0, CGFloat dx, CGFloat step, double dt, CGFloat y = 300) {
        // The clock moves before each touch move, so step divided by dt is the finger's speed. The
        // last step is cut to land exactly on dx: -30 in steps of 10 gives moves at -10, -20 and
        // -30. The finger lifts with no further time passing, so it does not pause before release.
        // A dx of 0 sends only down and up, and step must be above 0 or the loop never ends.
        window->touchDown({x0, y});
        CGFloat moved = 0;
        const CGFloat sign = dx < 0 ? -1 : 1;
        while (std::fabs(moved) < std::fabs(dx)) {
            moved += sign * std::min(step, std::fabs(dx) - std::fabs(moved));
            advance(dt);
            window->touchMove({x0 + moved, y});
        }
        window->touchUp({x0 + moved, y});
    }

    std::shared_ptr<UIWindow> window;
    std::shared_ptr<HXiPhoneRootViewController> deck;
    std::shared_ptr<UIViewController> center, left, right;
    // Notification names in order of arrival. Tests clear it themselves between phases.
    std::vector<std::string> posted;
    std::vector<NSNotificationCenter::Token> tokens;
};

// Start and settled states use the deck's own numbers: 0 for the centre, 1 for the right tray, 2
// for the left. The slow cases move at 100 points a second, so distance decides; the flicks move
// at 2000, so direction decides even after 30 points. Travel before the drag is recognised does
// not move the centre, so the 140-point case shifts it by 130 at most.
TEST_F(DeckTest, ADragSettlesByVelocityThenByPosition) {
    struct Case {
        const char* what;
        int startState;  // opened before the drag
        CGFloat x0, dx, step;
        double dt;       // per step: 10 points in 0.1 s is 100 pt/s, in 0.005 s 2000 pt/s
        bool withRight;
        int settled;
    } cases[] = {
        {"slow to the right past half the width opens the left tray", 0, 20, 200, 10, 0.1, true, 2},
        {"slow to the right short of half returns", 0, 20, 140, 10, 0.1, true, 0},
        {"a quick flick to the right opens the left tray after a few points", 0, 20, 30, 10, 0.005, true, 2},
        {"slow to the left past half opens the right tray", 0, 300, -200, 10, 0.1, true, 1},
        {"a quick flick to the left opens the right tray", 0, 300, -30, 10, 0.005, true, 1},
        {"a flick to the left without a right screen stays", 0, 300, -60, 10, 0.005, false, 0},
        {"a flick to the right with the right tray open returns to the centre", 1, 20, 30, 10, 0.005, true, 0},
        {"a flick to the left with the left tray open returns to the centre", 2, 300, -30, 10, 0.005, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fill(true, c.withRight);
        if (c.startState == 1) deck->showRight();
        if (c.startState == 2) deck->showLeft();
        // An opening tray must come to rest before the drag starts, and its notifications are then
        // dropped so that the first name recorded belongs to the drag.
        frames(0.5);
        posted.clear();
        drag(c.x0, c.dx, c.step, c.dt);
        frames(0.5);
        // One pass of the main run loop lets work queued during settling run before the suspended
        // state is read.
        NSRunLoop::mainRunLoop()->runOnce(0);
        EXPECT_EQ(deck->viewState(), c.settled);
        EXPECT_EQ(centerX(), deck->centerXForCurrentState());
        // This one stops the test on failure, because front and back of an empty vector are
        // undefined.
        ASSERT_FALSE(posted.empty());
        EXPECT_EQ(posted.front(), kHXiPhoneStartedTrayAnimation) << "the drag's beginning";
        EXPECT_EQ(posted.back(), kHXiPhoneEndedTrayAnimation);
        EXPECT_FALSE(HXBackgroundManager::sharedManager()->isSuspended()) << "resumed once settled and idle";
    }
}

TEST_F(DeckTest, TheCentreFollowsTheFingerWithinThePeekWidths) {
    fill(true, false);
    window->touchDown({20, 300});
    advance(0.1);
    // This 40-point move gets the drag recognised and becomes its origin. Later positions count
    // from x 60, not from the touch at 20, so moving to 90 puts the centre at 30.
    window->touchMove({60, 300});
    EXPECT_TRUE(deck->isPanning());
    EXPECT_TRUE(HXBackgroundManager::sharedManager()->isSuspended());
    advance(0.1);
    window->touchMove({90, 300});
    EXPECT_EQ(centerX(), 30) << "from where the drag was recognised";
    EXPECT_FALSE(deck->leftWrapper()->isHidden()) << "the left tray shows under a centre dragged right";
    advance(0.1);
    // The finger is 540 points from the origin, but the centre stops at the left peek width.
    window->touchMove({600, 300});
    EXPECT_EQ(centerX(), 276) << "held at the peek width";
    // Without a right screen the centre never goes left of its resting place.
    advance(0.1);
    // The finger is now 55 points left of the origin. The lower limit is 0 here because there is
    // no right screen; the release that follows is also leftward and still settles in the centre.
    window->touchMove({5, 300});
    EXPECT_EQ(centerX(), 0);
    window->touchUp({5, 300});
    frames(0.5);
    EXPECT_TRUE(deck->isCenterShowing());
}

TEST_F(DeckTest, DurationsAndNotificationsOfTheSettlingAnimation) {
    // Duration grows with distance at 0.3 s per 320 points, with a floor of 0.16 s: 276 * 0.3 /
    // 320 = 0.25875. At 170 points the formula gives 0.159375, so the floor applies; at 171 it
    // gives about 0.1603, just above it.
    EXPECT_NEAR(HXiPhoneRootViewController::trayAnimationDuration(276), 0.25875, 1e-6);
    EXPECT_NEAR(HXiPhoneRootViewController::trayAnimationDuration(320), 0.3, 1e-6);
    for (CGFloat d : {0.0, 50.0, 170.0}) EXPECT_EQ(HXiPhoneRootViewController::trayAnimationDuration(d), 0.16) << d;
    EXPECT_GT(HXiPhoneRootViewController::trayAnimationDuration(171), 0.16);

    fill(true, true);
    deck->showLeft();
    // The start notification is posted inside the call, before the clock has moved.
    EXPECT_EQ(posted, std::vector<std::string>{kHXiPhoneStartedTrayAnimation});
    EXPECT_TRUE(HXBackgroundManager::sharedManager()->isSuspended());
    advance(0.25);
    EXPECT_EQ(posted.size(), 1u) << "still moving after 0.25 s of 0.25875 s";
    EXPECT_GT(centerX(), 200);
    // Brings the total to 0.26 s, just past the 0.25875 s duration, so the arrival and end
    // notifications come in this step.
    advance(0.01);
    EXPECT_EQ(posted, (std::vector<std::string>{kHXiPhoneStartedTrayAnimation, kHXiPhoneAnimatedToLeft,
                                                kHXiPhoneEndedTrayAnimation}));
    EXPECT_EQ(centerX(), 276);
    EXPECT_TRUE(deck->tapGestureRecognizer()->isEnabled());
    EXPECT_FALSE(center->view()->isUserInteractionEnabled()) << "only the open tray takes touches";
    EXPECT_TRUE(left->view()->isUserInteractionEnabled());

    // Opening what is open posts nothing; toggling closes it.
    posted.clear();
    deck->showLeft();
    EXPECT_TRUE(posted.empty());
    deck->toggleLeft();
    frames(0.5);
    EXPECT_EQ(posted, (std::vector<std::string>{kHXiPhoneStartedTrayAnimation, kHXiPhoneAnimatedToCenter,
                                                kHXiPhoneEndedTrayAnimation}));
    deck->toggleRight();
    frames(0.5);
    EXPECT_TRUE(deck->isRightShowing());
    EXPECT_EQ(centerX(), -276);

    // Without a left screen toggling does nothing.
    fill(false, true);
    deck->toggleLeft();
    EXPECT_TRUE(posted.empty());
    EXPECT_TRUE(deck->isCenterShowing());
}

TEST_F(DeckTest, NoDragOnAPushedStackOrAMostlyVerticalMove) {
    fill(true, true);
    // The cast is unchecked; it holds because fill makes the centre a navigation controller.
    auto nav = std::static_pointer_cast<UINavigationController>(center);
    nav->pushViewControllerAnimated(UIViewController::create(), false);
    drag(20, 200, 10, 0.1);
    frames(0.5);
    EXPECT_TRUE(deck->isCenterShowing());
    EXPECT_TRUE(posted.empty());
    // Back to a single screen, so that the next drag can only be refused for its direction.
    nav->popViewControllerAnimated(false);

    window->touchDown({100, 200});
    advance(0.1);
    // 8 points across against 40 down, and the next move makes it 15 against 100. The empty list
    // afterwards shows that the drag never began, not merely that it settled back.
    window->touchMove({108, 240});
    advance(0.1);
    window->touchMove({115, 300});
    window->touchUp({115, 300});
    frames(0.5);
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(centerX(), 0);

    // Disabled panning ignores drags; with neither tray no drag does anything.
    deck->setPanningDisabled(true);
    drag(20, 200, 10, 0.1);
    frames(0.5);
    EXPECT_TRUE(deck->isCenterShowing());
    // Panning is allowed again so that the last drag depends on the missing trays alone.
    deck->setPanningDisabled(false);
    fill(false, false);
    drag(20, 200, 10, 0.1);
    frames(0.5);
    EXPECT_EQ(centerX(), 0);
    EXPECT_TRUE(deck->isCenterShowing());
}

TEST_F(DeckTest, ATapOnTheVisibleStripClosesTheTray) {
    fill(true, true);
    deck->showLeft();
    frames(0.5);
    // With the left tray open the centre starts at x 276, so 300 falls on its visible strip.
    window->touchDown({300, 300});
    window->touchUp({300, 300});
    frames(0.5);
    EXPECT_TRUE(deck->isCenterShowing());
    EXPECT_EQ(centerX(), 0);
    EXPECT_FALSE(deck->tapGestureRecognizer()->isEnabled());
}

TEST_F(DeckTest, RemovingAnOpenTraysScreenClosesItAtOnce) {
    fill(true, true);
    deck->showLeft();
    frames(0.5);
    posted.clear();
    auto next = UINavigationController::create(UIViewController::create());
    // The right tray is passed again unchanged; only the left one loses its screen. No time passes
    // before the checks, so they see what the call itself left behind.
    deck->setCenterLeftRight(next, nullptr, right);
    EXPECT_TRUE(deck->isCenterShowing());
    EXPECT_TRUE(posted.empty()) << "no animation, no notification";
    EXPECT_EQ(centerX(), 0) << "the new centre is at rest when the call returns";
    EXPECT_TRUE(next->view()->isUserInteractionEnabled());

    // Setting the same centre again changes nothing.
    int appearances = 0;
    next->viewControllers().front()->view();
    auto before = next->view()->superview();
    deck->setCenterController(next);
    EXPECT_EQ(next->view()->superview(), before);
    (void)appearances;
}

TEST_F(DeckTest, VisibilityAndShadows) {
    fill(true, true);
    EXPECT_TRUE(deck->leftWrapper()->isHidden());
    EXPECT_FALSE(deck->rightWrapper()->isHidden()) << "the right tray waits behind the centre for a peek";
    deck->showLeft();
    frames(0.5);
    EXPECT_FALSE(deck->leftWrapper()->isHidden());
    EXPECT_TRUE(deck->rightWrapper()->isHidden());
    // Both trays start below the 20-point status bar, hence 568 - 20 = 548. The left one is as
    // wide as its peek width, while the right one keeps the full 320 and relies on an indent to
    // keep its content in the uncovered part.
    EXPECT_EQ(deck->leftWrapper()->frame(), CGRectMake(0, 20, 276, 548));
    EXPECT_EQ(deck->rightWrapper()->frame(), CGRectMake(0, 20, 320, 548));
    EXPECT_EQ(deck->centerWrapper()->frame().size, CGSizeMake(320, 568));

    auto leftShadow = deck->leftShadow(), rightShadow = deck->rightShadow();
    EXPECT_EQ(leftShadow->colors().size(), 4u);
    // Shadow frames are relative to the centre, which is at x 276 at this moment: one strip ends
    // at its left edge and the other begins at its right edge, 320. Each gradient starts on the
    // side touching the centre and runs outward.
    EXPECT_EQ(leftShadow->frame(), CGRectMake(-9, 0, 9, 568));
    EXPECT_EQ(rightShadow->frame(), CGRectMake(320, 0, 9, 568));
    EXPECT_EQ(leftShadow->startPoint(), CGPointMake(1.0, 0.5));
    EXPECT_EQ(rightShadow->startPoint(), CGPointMake(0.0, 0.5));
    // The shadows lie outside the centre's bounds, so masking would cut them off.
    EXPECT_FALSE(deck->centerWrapper()->layer()->masksToBounds());

    // The peek uncovers the right tray briefly and comes back with the usual notifications.
    deck->showCenter();
    frames(0.5);
    posted.clear();
    deck->peekAtRightTray();
    // After 0.2 s the centre is held 80 points to the left, and the following half second covers
    // its return.
    frames(0.2);
    EXPECT_EQ(centerX(), -80);
    frames(0.5);
    EXPECT_EQ(centerX(), 0);
    EXPECT_TRUE(deck->isCenterShowing());
    EXPECT_EQ(posted.back(), kHXiPhoneEndedTrayAnimation);
}

TEST_F(DeckTest, ANewCentreSlidesInOverAnOpenTray) {
    fill(true, true);
    deck->showLeft();
    frames(0.5);
    posted.clear();
    auto next = UINavigationController::create(UIViewController::create());
    auto nextTray = UIViewController::create();
    deck->slideOutAndInCenter(next, nextTray);
    EXPECT_EQ(deck->leftWrapper()->frame().size.width, 320) << "the list covers the whole width meanwhile";
    // By 0.1 s the centres have been exchanged, but the slide is not finished, so the right tray
    // is still empty.
    advance(0.1);
    EXPECT_EQ(deck->centerController(), next);
    EXPECT_FALSE(deck->rightController()) << "the new tray comes once the centre is in";
    frames(0.3);
    EXPECT_EQ(centerX(), 0);
    EXPECT_TRUE(deck->isCenterShowing());
    EXPECT_EQ(deck->rightController(), nextTray);
    // The full width lasts only for the slide; the peek width and the tray's frame both read 276
    // afterwards.
    EXPECT_EQ(deck->leftPeekWidth(), 276);
    EXPECT_EQ(deck->leftWrapper()->frame().size.width, 276);
    EXPECT_EQ(posted.front(), kHXiPhoneStartedTrayAnimation);
    // Only presence is checked, since the position of this name among the others is not fixed
    // here.
    EXPECT_NE(std::find(posted.begin(), posted.end(), kHXiPhoneAnimatedToCenter), posted.end());
}

TEST_F(DeckTest, TheRightTrayIsIndentedToItsUncoveredPart) {
    auto table = std::make_shared<HXBaseTableViewController>(UITableViewStylePlain);
    auto plain = UIViewController::create();
    auto side = HXSideNavigationController::navigationControllerWithRootViewControllerLeftIndentRightIndent(table, 0, 0);
    deck->setCenterLeftRight(UINavigationController::create(UIViewController::create()), nullptr, side);
    // The deck replaces the initial indent of 0 with the part that the centre still covers: 320 -
    // 276 = 44.
    EXPECT_EQ(side->leftIndent(), 44);
    EXPECT_EQ(table->leftIndent(), 44) << "the stack follows its controller's indent";

    // A pushed base screen takes both indents; a plain screen is left alone.
    auto base = std::make_shared<HXBaseViewController>();
    // Set before the pushes, so the base screen has to pick up both values as it joins the stack.
    side->setRightIndent(7);
    side->pushViewControllerAnimated(plain, false);
    side->pushViewControllerAnimated(base, false);
    EXPECT_EQ(base->leftIndent(), 44);
    EXPECT_EQ(base->rightIndent(), 7);
    side->setLeftIndent(10);
    EXPECT_EQ(table->leftIndent(), 10) << "the root too";
    EXPECT_EQ(base->leftIndent(), 10);
    side->setViewControllersAnimated({table}, false);
    EXPECT_EQ(table->rightIndent(), 7);
    // The cast gives null for any other kind of bar, so this checks the bar's type.
    EXPECT_TRUE(std::dynamic_pointer_cast<HXSideNavigationBar>(side->navigationBar()));
}

}  // namespace
