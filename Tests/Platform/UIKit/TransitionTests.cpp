/*
 * Plays pushes, pops, modal presentations, springs and interface turns on a clock that advance
 * moves by hand, and checks them part way and at the end. Part-way checks set the model, which
 * takes its final value at once, against the presentation layer, which does the travelling. The
 * ownership tests drop the window in the middle of a movement, reset the shared animation
 * scheduler and then read weak pointers, so a callback that still owned a screen would show as a
 * pointer that has not expired. The scheduler and the application object are shared, so state left
 * in them carries over from one round to the next.
 */
#include "UIKitTestSupport.h"

#include "Platform/UIKit/UIControl.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIViewController.h"

namespace {

class TransitionTest : public UIKitTest {};

// Both callbacks write to one vector, so the log also proves their order. An entry reads "will B
// animated", or just "will B" when the change was not animated.
class ShowLog : public UINavigationControllerDelegate {
public:
    std::vector<std::string> log;
    void navigationControllerWillShowViewControllerAnimated(UINavigationController&, UIViewController& vc,
                                                            bool animated) override {
        log.push_back("will " + vc.title() + (animated ? " animated" : ""));
    }
    void navigationControllerDidShowViewControllerAnimated(UINavigationController&, UIViewController& vc,
                                                           bool animated) override {
        log.push_back("did " + vc.title() + (animated ? " animated" : ""));
    }
};

TEST_F(TransitionTest, AnimatedPushSlidesInIgnoresTouchesAndTellsTheDelegate) {
    auto w = makeWindow();
    auto a = UIViewController::create();
    a->setTitle("A");
    auto nav = UINavigationController::create(a);
    auto delegate = std::make_shared<ShowLog>();
    nav->setDelegate(delegate);
    // The delegate is set before this line, yet the log checked after the push holds only B's
    // entry, so installing the stack as root must not report A.
    w->setRootViewController(nav);
    auto b = UIViewController::create();
    b->setTitle("B");
    int taps = 0;
    // Full width and from y 100 to 200 in its parent, so that the taps at {160, 150} land on it
    // once the slide is over.
    auto button = UIControl::create(CGRectMake(0, 100, 320, 100));
    button->addActionForControlEvents([&](UIControl&, UIEvent*) { ++taps; }, UIControlEventTouchUpInside);
    b->view()->addSubview(button);
    nav->pushViewControllerAnimated(b, true);
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"will B animated"}));
    // The curve is left open: half way through, the view only has to be strictly between its start
    // at 320 and its end at 0.
    advance(UINavigationController::kTransitionDuration / 2);
    double x = b->view()->layer()->presentationLayer()->frame().origin.x;
    EXPECT_GT(x, 0);
    EXPECT_LT(x, 320);
    EXPECT_EQ(b->view()->frame().origin.x, 0) << "the model is at its end already";
    // The model frame is already in place, so a hit test by frames alone would find the button.
    // The count stays at 0 only because touches are held back during the slide.
    w->tapAt({160, 150});
    EXPECT_EQ(taps, 0) << "touches wait for the slide to end";
    // The two halves add up to exactly one duration, so the "did" entry has to arrive at the end
    // of the slide and not some frames later.
    advance(UINavigationController::kTransitionDuration / 2);
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"will B animated", "did B animated"}));
    advance(1);
    w->tapAt({160, 150});
    // One and not two: the tap made during the slide was dropped, not queued for later.
    EXPECT_EQ(taps, 1);
}

TEST_F(TransitionTest, AnimatedModalRisesFromTheBottomAndCompletesOnTheClock) {
    auto w = makeWindow();
    auto root = UIViewController::create();
    w->setRootViewController(root);
    auto modal = UIViewController::create();
    bool done = false;
    root->presentViewControllerAnimatedCompletion(modal, true, [&] { done = true; });
    EXPECT_TRUE(modal->isBeingPresented());
    // A view 568 points high rests with its centre at 284, so 284 + 568 = 852 puts it one full
    // height lower, just below the window, before any time has passed.
    EXPECT_NEAR(modal->view()->layer()->presentationLayer()->position().y, 284 + 568, 1e-6);
    advance(0.2);
    double y = modal->view()->layer()->presentationLayer()->position().y;
    EXPECT_GT(y, 284);
    EXPECT_LT(y, 284 + 568);
    EXPECT_FALSE(done);
    EXPECT_EQ(root->view()->superview(), w) << "the presenter stays until the cover is complete";
    advance(0.2);
    EXPECT_TRUE(done);
    EXPECT_FALSE(modal->isBeingPresented());
    EXPECT_EQ(root->view()->superview(), nullptr);
    // A cross-dissolve fades instead.
    modal->dismissViewControllerAnimatedCompletion(false, nullptr);
    // The first screen was dismissed without animation, which frees the root to present another
    // one straight away.
    auto fade = UIViewController::create();
    fade->setModalTransitionStyle(UIModalTransitionStyleCrossDissolve);
    root->presentViewControllerAnimatedCompletion(fade, true, nullptr);
    advance(0.2);
    // Already at its resting centre half way through: a cross-dissolve changes the opacity and
    // leaves the position alone.
    EXPECT_NEAR(fade->view()->layer()->presentationLayer()->position().y, 284, 1e-6);
    EXPECT_GT(fade->view()->layer()->presentationLayer()->opacity(), 0.1);
    EXPECT_LT(fade->view()->layer()->presentationLayer()->opacity(), 0.9);
    advance(0.2);
    EXPECT_EQ(root->presentedViewController(), fade);
}

TEST_F(TransitionTest, SpringAnimationsSettleAtTheEnd) {
    // The centre starts at x = 5 and goes to 105, a distance of 100 points.
    auto v = UIView::create(CGRectMake(0, 0, 10, 10));
    bool done = false;
    UIView::animateWithDurationDelayUsingSpringWithDampingInitialSpringVelocityOptionsAnimationsCompletion(
        1.0, 0, 0.5, 0, UIViewAnimationOptionNone, [&] { v->setCenter({105, 5}); }, [&](bool f) { done = f; });
    double peak = 0;
    // Twenty steps of 0.05 s cover the 1.0 s duration. The peak lies somewhere inside it, so it
    // has to be sampled; a single jump to the end would show only 105.
    for (int i = 0; i < 20; ++i) {
        advance(0.05);
        peak = std::max(peak, v->layer()->presentationLayer()->position().x);
    }
    EXPECT_GT(peak, 105) << "a loose spring overshoots";
    EXPECT_TRUE(done);
    EXPECT_NEAR(v->layer()->presentationLayer()->position().x, 105, 1e-9);
}

// A screen's own view carries the animation that moves it in or out; what runs at the end of that
// animation must not keep the screens alive, or a screen whose animation is never played out (the
// run loop stops, the animations are forgotten) owns itself for ever.
TEST_F(TransitionTest, ScreensMovingInOrOutGoWithTheirOwnersEvenWhenTheMoveNeverEnds) {
    // What is done to the presentation once it has played for presentFor seconds.
    enum class Then { Nothing, DismissAnimated, DismissAtOnce };
    struct Case {
        const char* name;
        UIModalTransitionStyle style;
        Then then;
        double presentFor;   // seconds of the presentation played before `then`
    };
    // 0.1 s stops a presentation part way. 0.5 s lets it finish, which the animated dismissals
    // need, as they expect the presentation's completion to have run before they begin.
    const Case cases[] = {
        {"dropped while moving in", UIModalTransitionStyleCoverVertical, Then::Nothing, 0.1},
        {"faded in part way", UIModalTransitionStyleCrossDissolve, Then::Nothing, 0.1},
        {"dropped while moving out", UIModalTransitionStyleCoverVertical, Then::DismissAnimated, 0.5},
        {"faded out part way", UIModalTransitionStyleCrossDissolve, Then::DismissAnimated, 0.5},
        {"dismissed at once while moving in", UIModalTransitionStyleCoverVertical, Then::DismissAtOnce, 0.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the inner block so that they outlast every strong reference made in it.
        // The counters must outlast it too, because the completions capture them by reference and
        // could still run during the last advance.
        std::weak_ptr<UIViewController> weakRoot, weakModal, weakTop;
        int presented = 0, dismissed = 0;
        {
            auto w = makeWindow();
            auto root = UIViewController::create();
            w->setRootViewController(root);
            auto top = UIViewController::create();
            // A container is presented, so the test also sees whether the screen inside it is
            // released.
            auto modal = UINavigationController::create(top);
            modal->setModalTransitionStyle(c.style);
            weakRoot = root;
            weakModal = modal;
            weakTop = top;
            root->presentViewControllerAnimatedCompletion(modal, true, [&] { ++presented; });
            advance(c.presentFor);
            if (c.then == Then::DismissAnimated) {
                EXPECT_EQ(presented, 1);
                root->dismissViewControllerAnimatedCompletion(true, [&] { ++dismissed; });
                advance(0.1);
                EXPECT_EQ(dismissed, 0) << "still moving out";
            } else if (c.then == Then::DismissAtOnce) {
                // No time passes between this call and the checks: a dismissal without animation
                // runs its own completion at once and also ends the presentation it cut short.
                root->dismissViewControllerAnimatedCompletion(false, [&] { ++dismissed; });
                EXPECT_EQ(dismissed, 1);
                EXPECT_EQ(presented, 1) << "the presenter hears the presentation end when its screen leaves";
                EXPECT_FALSE(modal->isBeingPresented());
                EXPECT_FALSE(root->presentedViewController());
            }
            // Clears the root while the movement is still running. When the block closes, the
            // local owners go as well, so anything that keeps a screen alive after that is a
            // callback or an animation.
            w->setRootViewController(nullptr);
        }
        // What a stopped run loop leaves: animations that never end.
        CAAnimationScheduler::shared().reset();
        EXPECT_TRUE(weakModal.expired()) << "the presented screen outlived its window";
        EXPECT_TRUE(weakTop.expired());
        EXPECT_TRUE(weakRoot.expired()) << "the presenting screen outlived its window";
        advance(1.0);
        // An upper bound, since a dropped movement may or may not report its end; what it must not
        // do is report twice.
        EXPECT_LE(presented, 1);
        EXPECT_LE(dismissed, 1);
    }
}

// The same for a navigation stack: a screen sliding in or out holds neither itself nor the stack.
TEST_F(TransitionTest, ScreensSlidingOnAStackGoWithItEvenWhenTheSlideNeverEnds) {
    for (bool push : {true, false}) {
        SCOPED_TRACE(push ? "push" : "pop");
        std::weak_ptr<UIViewController> weakNav, weakFirst, weakSecond;
        {
            auto w = makeWindow();
            auto first = UIViewController::create();
            auto nav = UINavigationController::create(first);
            w->setRootViewController(nav);
            auto second = UIViewController::create();
            weakNav = nav;
            weakFirst = first;
            weakSecond = second;
            // In the pop round the push is not animated, so the pop is the only slide in progress.
            nav->pushViewControllerAnimated(second, push);
            if (!push) nav->popViewControllerAnimated(true);
            advance(UINavigationController::kTransitionDuration / 2);
            // Guards the test itself: in both rounds the second screen must still be in the
            // hierarchy, or the window would be dropped with nothing moving.
            EXPECT_TRUE(second->isViewLoaded() && second->view()->superview()) << "still sliding";
            w->setRootViewController(nullptr);
        }
        // What a stopped run loop leaves: animations that never end.
        CAAnimationScheduler::shared().reset();
        EXPECT_TRUE(weakNav.expired()) << "the navigation controller outlived its window";
        EXPECT_TRUE(weakFirst.expired());
        EXPECT_TRUE(weakSecond.expired()) << "the sliding screen outlived its stack";
        // The block on touches belongs to the application, not to the stack, so it would outlive
        // the stack and deafen every later screen if a dropped slide did not lift it.
        EXPECT_FALSE(UIApplication::sharedApplication()->isIgnoringInteractionEvents())
            << "touches stay blocked after a slide that was dropped unfinished";
    }
}

// A turn of the interface lives on the root's view too: a turn never played out, like one played
// out, leaves no screen owning itself.
TEST_F(TransitionTest, ARootTurningWithTheInterfaceGoesWithItsWindowEvenWhenTheTurnNeverEnds) {
    auto* app = UIApplication::sharedApplication().get();
    for (bool playedOut : {false, true}) {
        SCOPED_TRACE(playedOut ? "played out" : "never ended");
        std::weak_ptr<UIViewController> weakRoot;
        {
            auto w = makeWindow();
            auto root = UIViewController::create();
            w->setRootViewController(root);
            weakRoot = root;
            app->setStatusBarOrientationAnimated(UIInterfaceOrientationLandscapeRight, true);
            advance(playedOut ? 0.5 : 0.1);
            // Holds at 0.1 s as well as at 0.5 s: the orientation and the bounds change at once,
            // and only what is shown turns over time. The old height of 568 is now the width.
            EXPECT_EQ(root->interfaceOrientation(), UIInterfaceOrientationLandscapeRight);
            EXPECT_NEAR(root->view()->bounds().size.width, 568, 1e-6);
            w->setRootViewController(nullptr);
        }
        CAAnimationScheduler::shared().reset();
        EXPECT_TRUE(weakRoot.expired()) << "the turning screen outlived its window";
        // Puts the shared application back to portrait, so the next round has a real turn to make.
        // Without animation, nothing is left running.
        app->setStatusBarOrientationAnimated(UIInterfaceOrientationPortrait, false);
    }
}

}  // namespace
