// When the screen makes frames and how long a shell may wait: a window at rest makes none, a change
// or an animation that shows makes one, and work from another thread ends the shell's wait.
#include "UIKitTestSupport.h"

#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/Foundation/NSTimer.h"
#include "Platform/UIKit/UIActivityIndicatorView.h"
#include "Platform/UIKit/UIScreenHost.h"
#include "Platform/UIKit/UIView.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace {

// Starts its tests from a freshly reset screen host and a main run loop that has had one pass, so
// that frames or due work left by an earlier test do not count.
class FrameSchedulingTest : public UIKitTest {
protected:
    void SetUp() override {
        UIKitTest::SetUp();
        UIScreenHost::shared().reset();
        NSRunLoop::mainRunLoop()->runOnce(0);
    }
    // Composites a frame and reports whether the screen asks for another at once.
    static bool frameAfterFrame() {
        // Rendering uses up pending changes, so a true answer afterwards means that something
        // still running wants frames. Code that wants to see a pending change must ask
        // needsFrame() before calling this.
        UIScreenHost::shared().renderFrame();
        return UIScreenHost::shared().needsFrame();
    }
};

TEST_F(FrameSchedulingTest, AWindowAtRestMakesNoFrameUntilSomethingOnItChanges) {
    auto w = makeWindow();
    auto view = UIView::create(CGRectMake(20, 40, 100, 60));
    view->setBackgroundColor(UIColor::blueColor());
    w->addSubview(view);
    auto& host = UIScreenHost::shared();
    ASSERT_TRUE(host.needsFrame()) << "the first frame";
    EXPECT_FALSE(frameAfterFrame()) << "nothing changed since the last frame";
    // Time passing changes nothing either.
    advance(5);
    NSRunLoop::mainRunLoop()->runOnce(0);
    EXPECT_FALSE(host.needsFrame());

    // The cases run in order on the same view and build on each other: "shown again" depends on
    // "hidden" just before it, and the view stays red and moved to the end.
    struct Case {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"setNeedsDisplay", [&] { view->setNeedsDisplay(); }},
        {"a new background", [&] { view->setBackgroundColor(UIColor::redColor()); }},
        {"a move", [&] { view->setFrame(CGRectMake(30, 40, 100, 60)); }},
        {"a new subview", [&] { view->addSubview(UIView::create(CGRectMake(0, 0, 10, 10))); }},
        {"hidden", [&] { view->setHidden(true); }},
        {"shown again", [&] { view->setHidden(false); }},
    };
    for (auto& c : cases) {
        c.change();
        // Asked before frameAfterFrame(), which would use up the change by drawing it.
        EXPECT_TRUE(host.needsFrame()) << c.what;
        EXPECT_FALSE(frameAfterFrame()) << c.what << ": one frame shows it";
    }
    // The frame shows the last change.
    EXPECT_TRUE(pixelAt(host.renderFrame(), 60, 60).near(255, 0, 0));
}

TEST_F(FrameSchedulingTest, OnlyAnAnimationThatShowsMakesFrames) {
    auto w = makeWindow();
    auto& host = UIScreenHost::shared();
    auto container = UIView::create(CGRectMake(0, 100, 320, 100));
    w->addSubview(container);
    auto spinner = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyleGray);
    container->addSubview(spinner);
    spinner->startAnimating();
    EXPECT_TRUE(frameAfterFrame()) << "a spinner turning on screen";

    // Each case takes the spinner off screen or dims it, then restores it. Half transparent is the
    // counter-case: the spinner can still be seen, so frames must go on.
    struct Case {
        const char* what;
        std::function<void()> apply, undo;
        bool frames;
    } cases[] = {
        {"its own view transparent", [&] { spinner->setAlpha(0); }, [&] { spinner->setAlpha(1); }, false},
        {"a superview hidden", [&] { container->setHidden(true); }, [&] { container->setHidden(false); }, false},
        {"a superview transparent", [&] { container->setAlpha(0); }, [&] { container->setAlpha(1); }, false},
        {"a superview half transparent", [&] { container->setAlpha(0.5); }, [&] { container->setAlpha(1); }, true},
        {"out of the window", [&] { spinner->removeFromSuperview(); }, [&] { container->addSubview(spinner); }, false},
        {"its window hidden", [&] { w->setHidden(true); }, [&] { w->makeKeyAndVisible(); }, false},
    };
    for (auto& c : cases) {
        c.apply();
        host.renderFrame();   // the change itself shows once
        EXPECT_EQ(host.needsFrame(), c.frames) << c.what;
        c.undo();
        // Undoing is a change as well, but the frame drawn inside the helper uses it up. The
        // request that remains comes from the spinner.
        EXPECT_TRUE(frameAfterFrame()) << c.what << ", undone: the spinner shows again";
    }
    spinner->stopAnimating();
    EXPECT_FALSE(frameAfterFrame()) << "stopped";

    // A fade to transparent shows while it runs, although the view's alpha is already 0.
    auto fading = UIView::create(CGRectMake(0, 300, 100, 100));
    fading->setBackgroundColor(UIColor::blackColor());
    w->addSubview(fading);
    // Draws the view opaque first, so that the fade's start is not mistaken for the view's own
    // first frame.
    host.renderFrame();
    UIView::animateWithDurationAnimations(0.3, [&] { fading->setAlpha(0); });
    EXPECT_TRUE(frameAfterFrame()) << "fading out";
    // Just past the 0.3 s fade. The next frame shows the final state, and the one after it must
    // find nothing left to do.
    advance(0.31);
    host.renderFrame();
    EXPECT_FALSE(frameAfterFrame()) << "faded out";
}

TEST_F(FrameSchedulingTest, TheShellWaitsUntilTheNextTimerOrFrame) {
    auto w = makeWindow();
    auto& host = UIScreenHost::shared();
    // Uses up the new window's changes; otherwise the wait would be 0 and say nothing about
    // timers.
    host.renderFrame();
    // Timers other tests left on the main run loop may come sooner; none comes later than 10 s.
    const double atRest = host.secondsToWait(10);
    EXPECT_GT(atRest, 0);
    EXPECT_LE(atRest, 10);
    auto timer = NSTimer::scheduledTimerWithTimeIntervalRepeatsBlock(2.0, false, std::function<void()>([] {}));
    // With no leftover timer the wait drops from 10 to 2 s; a leftover one due sooner still
    // decides. The exact comparison works because test time moves only through advance().
    EXPECT_DOUBLE_EQ(host.secondsToWait(10), std::min(atRest, 2.0)) << "until the timer";
    advance(1.5);
    const double rest = host.secondsToWait(10);
    EXPECT_GE(rest, 0);
    // After 1.5 of 2 s at most 0.5 s remains. This is an upper bound because another timer may be
    // due earlier, and 1e-9 allows for rounding.
    EXPECT_LE(rest, 0.5 + 1e-9) << "the rest of the way";
    // The main run loop is shared by the tests, so the timer is taken off it again.
    timer->invalidate();

    w->setBackgroundColor(UIColor::greenColor());
    EXPECT_EQ(host.secondsToWait(10), 0) << "a changed layer: a frame at once";
    host.renderFrame();
    auto spinner = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyleGray);
    w->addSubview(spinner);
    spinner->startAnimating();
    host.renderFrame();
    const double wait = host.secondsToWait(10);
    EXPECT_GE(wait, 0);
    EXPECT_LE(wait, UIScreenHost::frameInterval) << "an animation: the next frame, one interval after the last";
    spinner->stopAnimating();
}

TEST_F(FrameSchedulingTest, WorkFromAnotherThreadEndsTheShellsWaitAtOnce) {
    auto& host = UIScreenHost::shared();
    makeWindow();
    // Brings the screen to rest, so the zero wait checked later comes from the posted block and
    // not from a pending frame.
    host.renderFrame();
    auto loop = NSRunLoop::mainRunLoop();
    // The shell's wait, as the desktop window waits for its events: a condition the main run loop's
    // wake-up handler ends.
    std::mutex mutex;
    // The flag is what ends the wait, not the notification alone. It is set under the mutex and
    // tested before sleeping, so a wake-up that comes before the wait begins is not lost.
    std::condition_variable woken;
    bool wake = false;
    const auto shell = std::this_thread::get_id();
    loop->setWakeUpHandler([&] {
        // Wake-ups raised on the waiting thread itself are ignored, so just the other thread can
        // end the wait.
        if (std::this_thread::get_id() == shell) return;
        std::lock_guard lock(mutex);
        wake = true;
        woken.notify_all();
    });
    std::atomic<bool> ran{false};
    std::thread other([&] { DispatchQueue::main()->async([&] { ran = true; }); });
    bool ended;
    {
        std::unique_lock lock(mutex);
        const double longest = 60;
        // This is real time, not the test clock. The full minute passes only if no wake-up comes,
        // and then ended is false.
        ended = woken.wait_for(lock, std::chrono::duration<double>(longest), [&] { return wake; });
    }
    // Joined before the handler is removed and the locals go away, because the other thread may
    // still be inside the handler using the mutex.
    other.join();
    // The handler refers to locals of this test by reference, while the run loop lives on, so it
    // must not stay installed.
    loop->setWakeUpHandler({});
    EXPECT_TRUE(ended) << "the block posted from another thread ended a wait of up to a minute";
    // Posting has queued the block without running it: the wait is 0, but ran stays false until
    // the run loop makes a pass on this thread.
    EXPECT_EQ(host.secondsToWait(10), 0) << "the block waits for the next pass";
    EXPECT_FALSE(ran.load());
    loop->runOnce(0);
    EXPECT_TRUE(ran.load()) << "the pass after the wait runs it";
}

}  // namespace
