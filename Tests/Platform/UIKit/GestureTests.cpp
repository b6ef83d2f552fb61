/*
 * Sends simulated touches into a window and checks which views and gesture recognisers respond, in
 * which states and with what measurements. The fixture's view logs raw touch callbacks, while
 * recognisers on it or on the window report through their actions, so a test can compare both
 * sides of one finger movement. Time passes only through advance(), which makes the order of touch
 * calls and advances decide tap counts, press lengths and velocities. Touch calls with no advance
 * between them happen at the same instant.
 */
#include "UIKitTestSupport.h"

#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/UIKit/UIControl.h"
#include "Platform/UIKit/UILongPressGestureRecognizer.h"
#include "Platform/UIKit/UIPanGestureRecognizer.h"
#include "Platform/UIKit/UIPinchGestureRecognizer.h"
#include "Platform/UIKit/UIRotationGestureRecognizer.h"
#include "Platform/UIKit/UIScreenHost.h"
#include "Platform/UIKit/UISwipeGestureRecognizer.h"
#include "Platform/UIKit/UITapGestureRecognizer.h"
#include "Platform/UIKit/UITouch.h"

#include <algorithm>
#include <cmath>

namespace {

// A view that writes down the touch callbacks it gets. The overrides do not call the base class,
// so touches handled here are not passed on to a superview.
class TouchLog : public UIView {
public:
    using UIView::UIView;
    std::vector<std::string> events;
    void touchesBegan(const UITouchSet&, UIEvent*) override { events.push_back("began"); }
    void touchesMoved(const UITouchSet&, UIEvent*) override { events.push_back("moved"); }
    void touchesEnded(const UITouchSet& t, UIEvent*) override {
        // Takes the tap count of the first touch in the set, which must not be empty. "ended2"
        // therefore means the end of the second tap in a row.
        events.push_back("ended" + std::to_string(t.front()->tapCount()));
    }
    void touchesCancelled(const UITouchSet&, UIEvent*) override { events.push_back("cancelled"); }
};

// Gives each test a window with one logging view over its top 400 points. Touches meant for the
// view must stay above y = 400.
class GestureTest : public UIKitTest {
protected:
    void SetUp() override {
        UIKitTest::SetUp();
        window = makeWindow();
        view = std::make_shared<TouchLog>(CGRectMake(0, 0, 320, 400));
        window->addSubview(view);
    }
    // A short press of 0.05 s at one point. Tests that need a longer press or a movement make the
    // touch calls themselves.
    void tap(CGPoint p) {
        window->touchDown(p);
        advance(0.05);
        window->touchUp(p);
    }
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<TouchLog> view;
};

// A second tap 0.1 s later and two points away counts as tap 2. After a full second the count
// starts again at 1, although the place is the same.
TEST_F(GestureTest, TouchesReachTheViewWithTapCounts) {
    tap({50, 50});
    advance(0.1);
    tap({52, 51});
    advance(1.0);
    tap({52, 51});
    EXPECT_EQ(view->events, (std::vector<std::string>{"began", "ended1", "began", "ended2", "began", "ended1"}));
}

TEST_F(GestureTest, TapCountsAndTheWaitForASecondTap) {
    std::vector<std::string> log;
    auto single = UITapGestureRecognizer::create([&](UIGestureRecognizer&) { log.push_back("single"); });
    auto dbl = UITapGestureRecognizer::create([&](UIGestureRecognizer&) { log.push_back("double"); });
    dbl->setNumberOfTapsRequired(2);
    // Makes single hold back its action until dbl has failed. Without this the first tap would be
    // reported at once, even as part of a double tap.
    single->requireGestureRecognizerToFail(dbl);
    view->addGestureRecognizer(single);
    view->addGestureRecognizer(dbl);

    tap({50, 50});
    EXPECT_TRUE(log.empty()) << "the single tap waits until the double tap fails";
    // A hundredth past the longest gap allowed between taps: the double tap gives up, which
    // releases the waiting single tap.
    advance(UITapGestureRecognizer::kMaximumTapInterval + 0.01);
    EXPECT_EQ(log, (std::vector<std::string>{"single"}));

    log.clear();
    tap({50, 50});
    advance(0.1);
    tap({51, 50});
    // The second tap completes the double tap, and the held single is dropped, not delivered late;
    // the check a second later confirms it.
    EXPECT_EQ(log, (std::vector<std::string>{"double"}));
    advance(1);
    EXPECT_EQ(log, (std::vector<std::string>{"double"})) << "the single tap failed with the double";

    // A second tap too far away is no double tap.
    log.clear();
    tap({50, 50});
    advance(0.1);
    // Soon enough but far from the first tap, so the distance alone makes the double tap fail. The
    // two taps together are reported as one single.
    tap({250, 300});
    advance(1);
    EXPECT_EQ(log, (std::vector<std::string>{"single"}));
}

// Asks for a wait on one particular recogniser, compared by address. While other is null nothing
// matches. The pointer does not own its target, which the test must keep alive.
class WaitForDouble : public UIGestureRecognizerDelegate {
public:
    UIGestureRecognizer* other = nullptr;
    bool gestureRecognizerShouldRequireFailureOfGestureRecognizer(UIGestureRecognizer&, UIGestureRecognizer& o) override {
        return &o == other;
    }
};

// The same waiting rule as before, but set up by the delegate at recognition time and between
// recognisers on different views: the single tap sits on the view, the double tap on the window.
TEST_F(GestureTest, TheDelegateCanMakeOneRecogniserWaitForAnother) {
    std::vector<std::string> log;
    auto single = UITapGestureRecognizer::create([&](UIGestureRecognizer&) { log.push_back("single"); });
    auto dbl = UITapGestureRecognizer::create([&](UIGestureRecognizer&) { log.push_back("double"); });
    dbl->setNumberOfTapsRequired(2);
    auto delegate = std::make_shared<WaitForDouble>();
    delegate->other = dbl.get();
    single->setDelegate(delegate);
    view->addGestureRecognizer(single);
    window->addGestureRecognizer(dbl);
    tap({50, 50});
    EXPECT_TRUE(log.empty());
    advance(0.5);
    EXPECT_EQ(log, (std::vector<std::string>{"single"}));
    log.clear();
    tap({50, 50});
    advance(0.1);
    tap({50, 50});
    advance(1);
    EXPECT_EQ(log, (std::vector<std::string>{"double"}));
}

// A recogniser without an action still takes the touch away from its view, which sees "cancelled"
// in place of an end. With the option off the view sees the whole touch.
TEST_F(GestureTest, ARecognisedTapCancelsTheViewsTouchesUnlessTold) {
    auto t = UITapGestureRecognizer::create();
    view->addGestureRecognizer(t);
    tap({10, 10});
    EXPECT_EQ(view->events, (std::vector<std::string>{"began", "cancelled"}));
    view->events.clear();
    t->setCancelsTouchesInView(false);
    tap({10, 10});
    // The end reads 2 because this tap follows the first at the same place with no time between
    // them, and the view's tap count carries on.
    EXPECT_EQ(view->events, (std::vector<std::string>{"began", "ended2"}));
}

TEST_F(GestureTest, MovingTooFarFailsATap) {
    int taps = 0;
    view->addGestureRecognizer(UITapGestureRecognizer::create([&](UIGestureRecognizer&) { ++taps; }));
    window->touchDown({10, 10});
    // Thirty points is more than a tap may wander. The lift that follows reports nothing, and the
    // failure lasts for this touch sequence alone.
    window->touchMove({40, 10});
    window->touchUp({40, 10});
    EXPECT_EQ(taps, 0);
    tap({10, 10});
    EXPECT_EQ(taps, 1) << "the recogniser is ready again for the next sequence";
}

TEST_F(GestureTest, APressHeldPastTheTapDurationIsNoTap) {
    int taps = 0;
    view->addGestureRecognizer(UITapGestureRecognizer::create([&](UIGestureRecognizer&) { ++taps; }));
    // Held, as for a table's press-and-hold menu: lifting the finger afterwards taps nothing.
    window->touchDown({10, 10});
    // Together with the 0.4 s press below this brackets the limit: 0.6 s is too long for a tap,
    // 0.4 s is not.
    advance(0.6);
    window->touchUp({10, 10});
    EXPECT_EQ(taps, 0);
    // A slow tap within the duration still counts, and a double tap's second press restarts it.
    window->touchDown({10, 10});
    advance(0.4);
    window->touchUp({10, 10});
    EXPECT_EQ(taps, 1);
}

// The press begins from the passing of time, with no touch event at that moment. It has not begun
// at 0.4 s but has at 0.4 + 0.11 = 0.51 s.
TEST_F(GestureTest, LongPressBeginsAfterItsDurationOnTheManualClock) {
    std::vector<UIGestureRecognizerState> states;
    auto lp = UILongPressGestureRecognizer::create([&](UIGestureRecognizer& g) { states.push_back(g.state()); });
    view->addGestureRecognizer(lp);
    window->touchDown({100, 100});
    advance(0.4);
    EXPECT_TRUE(states.empty());
    advance(0.11);
    EXPECT_EQ(states, (std::vector<UIGestureRecognizerState>{UIGestureRecognizerStateBegan}));
    // Once the press has begun, moving 30 points is reported as a change. The same movement before
    // the start makes it fail, as the last part of the test shows.
    window->touchMove({130, 100});
    window->touchUp({130, 100});
    EXPECT_EQ(states, (std::vector<UIGestureRecognizerState>{UIGestureRecognizerStateBegan, UIGestureRecognizerStateChanged,
                                                             UIGestureRecognizerStateEnded}));
    // Lifting early or moving away first fails it.
    states.clear();
    window->touchDown({100, 100});
    advance(0.2);
    window->touchUp({100, 100});
    // Time runs on well past the duration, to show that a press lifted early does not begin
    // afterwards.
    advance(1);
    window->touchDown({100, 100});
    window->touchMove({130, 100});
    advance(1);
    window->touchUp({130, 100});
    EXPECT_TRUE(states.empty());
}

// Moves a finger in three steps 0.1 s apart. The first, of 5 points, is too short to start the pan
// and still reaches the view as "moved"; the second starts the pan and cancels the view's touch.
TEST_F(GestureTest, PanReportsTranslationAndVelocity) {
    std::vector<CGPoint> translations;
    std::vector<UIGestureRecognizerState> states;
    CGPoint velocity{};
    std::shared_ptr<UIPanGestureRecognizer> pan;
    // The action reads pan through a reference, so the variable is declared first and filled by
    // this assignment. It also keeps the closure from owning its own recogniser.
    pan = UIPanGestureRecognizer::create([&](UIGestureRecognizer& g) {
        states.push_back(g.state());
        translations.push_back(pan->translationInView(view.get()));
        velocity = pan->velocityInView(view.get());
    });
    view->addGestureRecognizer(pan);
    window->touchDown({100, 100});
    advance(0.1);
    window->touchMove({105, 100});
    EXPECT_TRUE(states.empty()) << "under the 10-point threshold";
    advance(0.1);
    window->touchMove({120, 110});
    advance(0.1);
    window->touchMove({140, 120});
    window->touchUp({140, 120});
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(states.front(), UIGestureRecognizerStateBegan);
    EXPECT_EQ(states.back(), UIGestureRecognizerStateEnded);
    // Measured from where the finger went down, not from where the threshold was crossed: (120,
    // 110) - (100, 100) = (20, 10).
    EXPECT_EQ(translations[0], CGPointMake(20, 10));
    EXPECT_EQ(translations[1], CGPointMake(40, 20));
    // The last step covered (20, 10) points in 0.1 s, which gives 200 and 100 points per second.
    // Lifting at the same place and instant does not bring it down.
    EXPECT_NEAR(velocity.x, 200, 1e-3);
    EXPECT_NEAR(velocity.y, 100, 1e-3);
    // The pan's touches were cancelled for the view once it began.
    EXPECT_EQ(view->events, (std::vector<std::string>{"began", "moved", "cancelled"}));
}

TEST_F(GestureTest, PanTranslationCanBeReset) {
    std::shared_ptr<UIPanGestureRecognizer> pan;
    std::vector<CGPoint> seen;
    pan = UIPanGestureRecognizer::create([&](UIGestureRecognizer&) {
        seen.push_back(pan->translationInView(view.get()));
        // Zeroing the translation inside the action makes the next reading a step from here. The
        // finger goes to 20 and then to 25, so the readings are 20 and 5, not 20 and 25.
        pan->setTranslationInView({0, 0}, view.get());
    });
    view->addGestureRecognizer(pan);
    window->touchDown({0, 0});
    window->touchMove({20, 0});
    window->touchMove({25, 0});
    window->touchUp({25, 0});
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], CGPointMake(20, 0));
    EXPECT_EQ(seen[1], CGPointMake(5, 0));
}

TEST_F(GestureTest, PinchAndRotationFromTwoFingers) {
    double scale = 0, rotation = 0;
    std::shared_ptr<UIPinchGestureRecognizer> pinch;
    std::shared_ptr<UIRotationGestureRecognizer> rot;
    pinch = UIPinchGestureRecognizer::create([&](UIGestureRecognizer&) { scale = pinch->scale(); });
    rot = UIRotationGestureRecognizer::create([&](UIGestureRecognizer&) { rotation = rot->rotation(); });
    view->addGestureRecognizer(pinch);
    // The view must accept more than one touch, or the second finger would not reach it and
    // neither gesture could form.
    view->setMultipleTouchEnabled(true);
    // The number before each point identifies the finger, and the same number links its touches
    // from one phase to the next.
    window->handleTouches(UITouchPhaseBegan, {{1, {100, 100}}, {2, {200, 100}}});
    window->handleTouches(UITouchPhaseMoved, {{1, {50, 100}}, {2, {250, 100}}});
    // The fingers start 100 points apart and end 200 apart, so the scale is 200 / 100 = 2.
    EXPECT_NEAR(scale, 2.0, 1e-9);
    window->handleTouches(UITouchPhaseEnded, {{1, {50, 100}}, {2, {250, 100}}});
    EXPECT_EQ(pinch->state(), UIGestureRecognizerStatePossible) << "ready for the next pinch";

    // The pinch is taken off before the rotation goes on, so the two do not compete for the same
    // fingers.
    view->removeGestureRecognizer(pinch);
    view->addGestureRecognizer(rot);
    window->handleTouches(UITouchPhaseBegan, {{1, {100, 100}}, {2, {200, 100}}});
    window->handleTouches(UITouchPhaseMoved, {{1, {150, 50}}, {2, {150, 150}}});
    // The line from finger 1 to finger 2 turns from (100, 0) to (0, 100), a quarter turn, while
    // its length stays 100.
    EXPECT_NEAR(rotation, M_PI / 2, 1e-9);
    window->handleTouches(UITouchPhaseEnded, {{1, {150, 50}}, {2, {150, 150}}});
}

TEST_F(GestureTest, CtrlAndTheWheelPinchAroundThePointerUntilItRests) {
    std::vector<std::pair<UIGestureRecognizerState, double>> seen;
    std::shared_ptr<UIPinchGestureRecognizer> pinch;
    pinch = UIPinchGestureRecognizer::create([&](UIGestureRecognizer&) { seen.push_back({pinch->state(), pinch->scale()}); });
    view->addGestureRecognizer(pinch);
    view->setMultipleTouchEnabled(true);
    auto& host = UIScreenHost::shared();
    host.pinchWheel({160, 200}, 1);
    host.pinchWheel({160, 200}, 2);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().first, UIGestureRecognizerStateBegan);
    // Three notches in two calls multiply up: 1.1 × 1.1 × 1.1 = 1.331. One notch back divides by
    // 1.1 and gives 1.21.
    EXPECT_NEAR(seen.back().second, 1.331, 1e-9) << "a tenth wider for each notch";
    // Half the rest time is too short to end the pinch, so the next notch continues it. The run
    // loop pass gives a due timer the chance to fire.
    advance(UIScreenHost::pinchRestSeconds / 2);
    NSRunLoop::mainRunLoop()->runOnce(0);
    host.pinchWheel({160, 200}, -1);  // still the same pinch: closing again
    EXPECT_NEAR(seen.back().second, 1.21, 1e-9);
    advance(UIScreenHost::pinchRestSeconds + 0.01);
    NSRunLoop::mainRunLoop()->runOnce(0);
    EXPECT_EQ(seen.back().first, UIGestureRecognizerStateEnded) << "the fingers lift once the wheel rests";
    // A single begin in the whole record shows that the pause did not split the movement into two
    // pinches.
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](auto& s) { return s.first == UIGestureRecognizerStateBegan; }), 1);
    EXPECT_FALSE(host.isPointerDown());
}

TEST_F(GestureTest, SwipeInItsDirectionOnly) {
    int swipes = 0;
    auto swipe = UISwipeGestureRecognizer::create([&](UIGestureRecognizer&) { ++swipes; });
    swipe->direction = UISwipeGestureRecognizerDirectionLeft;
    view->addGestureRecognizer(swipe);
    // The cases start at (160, 200) and each rejected one breaks a single condition. Left goes 70
    // points in 0.1 s; right goes the other way; too slow takes 0.6 s for the same 70 points; too
    // steep goes 40 across but 80 down.
    struct Case {
        const char* name;
        CGPoint to;
        double after;
        int expected;
    } cases[] = {{"left", {90, 200}, 0.1, 1}, {"right", {250, 200}, 0.1, 0}, {"too slow", {90, 200}, 0.6, 0},
                 {"too steep", {120, 280}, 0.1, 0}};
    for (auto& c : cases) {
        swipes = 0;
        window->touchDown({160, 200});
        advance(c.after);
        window->touchMove(c.to);
        window->touchUp(c.to);
        // Separates the rounds in time, so that one swipe does not run into the next touch.
        advance(1);
        EXPECT_EQ(swipes, c.expected) << c.name;
    }
}

// A delegate with two switches the test can flip between touches. The starting values accept
// touches but do not let two recognisers run together.
class Simultaneous : public UIGestureRecognizerDelegate {
public:
    bool allow = false;
    bool receive = true;
    bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(UIGestureRecognizer&,
                                                                            UIGestureRecognizer&) override {
        return allow;
    }
    bool gestureRecognizerShouldReceiveTouch(UIGestureRecognizer&, UITouch&) override { return receive; }
};

TEST_F(GestureTest, OnlyOneRecogniserWinsUnlessTheDelegateAllowsBoth) {
    int pans = 0, presses = 0;
    auto pan = UIPanGestureRecognizer::create([&](UIGestureRecognizer& g) {
        if (g.state() == UIGestureRecognizerStateBegan) ++pans;
    });
    auto press = UILongPressGestureRecognizer::create([&](UIGestureRecognizer& g) {
        if (g.state() == UIGestureRecognizerStateBegan) ++presses;
    });
    // Keeps the 30-point move used below within what the press tolerates, so the pan's threshold
    // is the one that matters.
    press->allowableMovement = 100;
    view->addGestureRecognizer(press);
    window->addGestureRecognizer(pan);
    auto delegate = std::make_shared<Simultaneous>();
    press->setDelegate(delegate);
    window->touchDown({50, 50});
    // Lets the press begin before the finger moves. The 30 points that follow would be enough for
    // a pan, which is therefore stopped by the press and not by a lack of movement.
    advance(0.6);
    window->touchMove({80, 50});
    window->touchUp({80, 50});
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(pans, 0) << "the press had begun: the pan is excluded";

    delegate->allow = true;
    window->touchDown({50, 50});
    advance(0.6);
    window->touchMove({80, 50});
    window->touchUp({80, 50});
    EXPECT_EQ(presses, 2);
    EXPECT_EQ(pans, 1);

    // The delegate belongs to the press alone. The finger is held for 0.6 s again, long enough for
    // a press, but the count stays at 2.
    delegate->receive = false;
    window->touchDown({50, 50});
    advance(0.6);
    window->touchUp({50, 50});
    EXPECT_EQ(presses, 2) << "a recogniser refused the touch never sees it";
}

// The control covers 10 to 60 in both directions. A tap at (20, 20) goes to its action and not to
// the tap recogniser on the view behind it; a tap at (200, 200) misses the control and is
// recognised.
TEST_F(GestureTest, ControlsKeepSingleTapsFromRecognisersAbove) {
    int taps = 0, ups = 0;
    view->addGestureRecognizer(UITapGestureRecognizer::create([&](UIGestureRecognizer&) { ++taps; }));
    auto control = UIControl::create(CGRectMake(10, 10, 50, 50));
    control->addActionForControlEvents([&](UIControl&, UIEvent*) { ++ups; }, UIControlEventTouchUpInside);
    view->addSubview(control);
    tap({20, 20});
    EXPECT_EQ(ups, 1);
    EXPECT_EQ(taps, 0);
    tap({200, 200});
    EXPECT_EQ(taps, 1);
}

// Finger 1 lands on the exclusive view and holds it while finger 2 touches the view behind. That
// second finger is dropped entirely, so the view behind logs neither its start nor its end.
TEST_F(GestureTest, ExclusiveTouchViewsShutOutOtherFingers) {
    auto other = std::make_shared<TouchLog>(CGRectMake(0, 0, 100, 100));
    view->addSubview(other);
    other->setExclusiveTouch(true);
    window->touchDown({50, 50}, 1);
    window->touchDown({200, 200}, 2);
    window->touchUp({200, 200}, 2);
    window->touchUp({50, 50}, 1);
    EXPECT_EQ(other->events, (std::vector<std::string>{"began", "ended1"}));
    EXPECT_TRUE(view->events.empty());
}

}  // namespace
