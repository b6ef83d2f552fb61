/*
 * Drives timers and run loops, mostly with a manual clock so that waits of many seconds pass at
 * once. Advancing that clock fires the due timers of the calling thread's loop before it returns,
 * while loops on other threads need real time to react and are awaited with waitUntil. Limits of
 * waiting and measured durations use the monotonic clock, which the manual one does not move.
 * Thread bodies refer to locals of the test, so the tests wait for the thread to finish before
 * they return.
 */
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/Foundation/NSThread.h"
#include "Platform/Foundation/NSTimer.h"
#include "Platform/Foundation/PlatformClock.h"
#include "Tests/Support/TestRunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using HuxloTest::ManualClock;
using HuxloTest::waitUntil;

TEST(RunLoopTimer, OneShotTenSecondTimerFiresOnlyWhenTheManualClockReachesIt) {
    ManualClock clock;
    int fired = 0;
    auto timer = NSTimer::scheduledTimerWithTimeIntervalRepeatsBlock(10.0, false, [&] { ++fired; });
    // The fire date is reckoned from the manual clock, so the clock has to exist before the timer
    // is created.
    EXPECT_DOUBLE_EQ(timer->fireDate().timeIntervalSince1970(), clock.now() + 10.0);

    clock.advance(9.9);
    EXPECT_EQ(fired, 0);
    clock.advance(0.1);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer->isValid());
    // A timer that does not repeat is invalid after firing, and even a long jump does not bring it
    // back.
    clock.advance(100);
    EXPECT_EQ(fired, 1);
}

TEST(RunLoopTimer, RepeatingTimerFiresEachIntervalAndOnceWhenTheClockJumps) {
    ManualClock clock;
    int fired = 0;
    auto timer = NSTimer::scheduledTimerWithTimeIntervalRepeatsBlock(2.0, true, [&] { ++fired; });
    double start = clock.now();
    for (int i = 1; i <= 3; ++i) {
        clock.advance(2.0);
        EXPECT_EQ(fired, i);
    }
    // Falling behind by several intervals gives one firing and a next date on the original grid.
    clock.advance(7.0);
    EXPECT_EQ(fired, 4);
    EXPECT_DOUBLE_EQ(timer->fireDate().timeIntervalSince1970(), start + 14.0);
    timer->invalidate();
    clock.advance(10);
    EXPECT_EQ(fired, 4);
}

TEST(RunLoopTimer, BlockFormGetsItsTimerAndCanInvalidateItself) {
    ManualClock clock;
    int fired = 0;
    // The block receives its own timer because the test keeps no pointer to it. Stopping in the
    // second call leaves the last three advances without effect.
    NSTimer::scheduledTimerWithTimeIntervalRepeatsBlock(1.0, true, [&](const std::shared_ptr<NSTimer>& t) {
        if (++fired == 2) {
            t->invalidate();
        }
    });
    for (int i = 0; i < 5; ++i) {
        clock.advance(1.0);
    }
    EXPECT_EQ(fired, 2);
}

TEST(RunLoopTimer, TimersDueInOnePassFireInFireDateOrderAndAnInvalidatedOneDoesNot) {
    ManualClock clock;
    std::vector<int> order;
    // Declared ahead of the timers because the second block refers to it; it is filled in before
    // the clock moves.
    std::shared_ptr<NSTimer> third;
    NSTimer::scheduledTimerWithTimeIntervalRepeatsBlock(3.0, false, [&] { order.push_back(2); });
    NSTimer::scheduledTimerWithTimeIntervalRepeatsBlock(1.0, false, [&] {
        order.push_back(1);
        third->invalidate();
    });
    third = NSTimer::scheduledTimerWithTimeIntervalRepeatsBlock(2.0, false, [&] { order.push_back(3); });
    // All three are due in this one pass. The timer for 1.0 fires first and invalidates the one
    // for 2.0, so the loop must check validity again before each firing. The one for 3.0 comes
    // last although it was created first.
    clock.advance(5.0);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(RunLoopTimer, ATimerStaysOnTheFirstRunLoopItWasAddedTo) {
    ManualClock clock;
    std::atomic<int> fired{0};
    // This form does not put the timer on a loop; addTimer below does.
    auto timer = NSTimer::timerWithTimeIntervalRepeatsBlock(1.0, false, [&] { ++fired; });
    NSRunLoop::currentRunLoop()->addTimer(timer);
    std::shared_ptr<NSRunLoop> other;
    auto thread = NSThread::detachNewThread([&] {
        other = NSRunLoop::currentRunLoop();
        // The timer already belongs to the first loop, so this call changes nothing and the second
        // loop still has no sources.
        other->addTimer(timer);
        EXPECT_FALSE(other->hasSources());
    });
    ASSERT_TRUE(waitUntil([&] { return thread->isFinished(); }));
    clock.advance(1.0);
    EXPECT_EQ(fired.load(), 1);
}

TEST(RunLoopTimer, SetFireDateRestartsTheWait) {
    ManualClock clock;
    int fired = 0;
    auto timer = NSTimer::scheduledTimerWithTimeIntervalRepeatsBlock(10.0, false, [&] { ++fired; });
    clock.advance(8.0);
    // At 8 seconds the date moves from 10 to 18. The clock then reads 16, where the old date would
    // have fired, and at 18 the timer fires.
    timer->setFireDate(Date::now().dateByAddingTimeInterval(10.0));
    clock.advance(8.0);
    EXPECT_EQ(fired, 0);
    clock.advance(2.0);
    EXPECT_EQ(fired, 1);
}

TEST(RunLoopTimer, TimerOnABackgroundRunLoopFiresWhenTheClockAdvances) {
    ManualClock clock;
    std::atomic<int> fired{0};
    std::atomic<bool> ready{false};
    auto thread = NSThread::detachNewThread([&] {
        auto loop = NSRunLoop::currentRunLoop();
        // The port keeps the loop supplied with a source, so runUntilDate goes on waiting after
        // the one-shot timer has fired and gone.
        loop->addPort(NSPort::port());
        NSTimer::scheduledTimerWithTimeIntervalRepeatsBlock(120.0, false, [&] { ++fired; });
        ready = true;
        loop->runUntilDate(Date::now().dateByAddingTimeInterval(1000));
    });
    ASSERT_TRUE(waitUntil([&] { return ready.load(); }));
    clock.advance(119.0);
    // Gives the other thread real time to fire too early, at 119 of 120 seconds, before the count
    // is checked.
    HuxloTest::runFor(0.02);
    EXPECT_EQ(fired.load(), 0);
    clock.advance(1.0);
    EXPECT_TRUE(waitUntil([&] { return fired.load() == 1; }, 60));
    clock.advance(1000);  // let the thread's runUntilDate end
    EXPECT_TRUE(waitUntil([&] { return thread->isFinished(); }, 60));
}

TEST(RunLoopTimer, SystemClockTimerFiresAfterItsIntervalWhileTheLoopRuns) {
    int fired = 0;
    NSTimer::scheduledTimerWithTimeIntervalRepeatsBlock(0.02, false, [&] { ++fired; });
    // Taken after the timer was scheduled, so the measured time can be a little shorter than the
    // interval; the lower bound of 0.015 for 0.02 allows for that.
    double started = PlatformClock::monotonicNow();
    EXPECT_TRUE(waitUntil([&] { return fired == 1; }, 60));
    EXPECT_GE(PlatformClock::monotonicNow() - started, 0.015);
}

TEST(RunLoop, RunUntilDateReturnsAtOnceWithoutSourcesAndWaitsWithAPort) {
    std::atomic<double> withoutSources{-1}, withPort{-1};
    auto thread = NSThread::detachNewThread([&] {
        auto loop = NSRunLoop::currentRunLoop();
        double t0 = PlatformClock::monotonicNow();
        loop->runUntilDate(Date::now().dateByAddingTimeInterval(0.2));
        withoutSources = PlatformClock::monotonicNow() - t0;
        // With no source to wait for, the loop reports at once that it did not run.
        EXPECT_FALSE(loop->runModeBeforeDate(NSDefaultRunLoopMode, Date::now().dateByAddingTimeInterval(0.2)));
        // From here on the loop has something to wait for, so the next run lasts until its date.
        loop->addPort(NSPort::port());
        t0 = PlatformClock::monotonicNow();
        loop->runUntilDate(Date::now().dateByAddingTimeInterval(0.1));
        withPort = PlatformClock::monotonicNow() - t0;
    });
    ASSERT_TRUE(waitUntil([&] { return thread->isFinished(); }, 60));
    EXPECT_LT(withoutSources.load(), 0.15);  // well before its 0.2 s limit
    EXPECT_GE(withPort.load(), 0.09);
}

TEST(RunLoop, BlocksPerformedFromAnotherThreadRunOnTheLoopThreadInOrder) {
    // Needs no lock: the blocks that fill it run on this thread, which is also the one that reads
    // it.
    std::vector<int> order;
    auto main = NSRunLoop::currentRunLoop();
    auto mainThread = NSThread::currentThread();
    std::atomic<bool> wrongThread{false};
    auto thread = NSThread::detachNewThread([&] {
        for (int i = 0; i < 50; ++i) {
            // i is copied because the block runs later, when the loop variable has moved on or is
            // gone.
            main->performBlock([&, i] {
                if (NSThread::currentThread() != mainThread) {
                    wrongThread = true;
                }
                order.push_back(i);
            });
        }
    });
    ASSERT_TRUE(waitUntil([&] { return order.size() == 50; }));
    EXPECT_FALSE(wrongThread.load());
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(order[i], i);
    }
}

TEST(RunLoop, PerformedBlockWakesAWaitingLoopPromptly) {
    std::atomic<bool> ran{false};
    std::atomic<bool> waiting{false};
    std::shared_ptr<NSRunLoop> loop;
    std::atomic<double> wokeAfter{-1};
    auto thread = NSThread::detachNewThread([&] {
        loop = NSRunLoop::currentRunLoop();
        loop->addPort(NSPort::port());
        // Set after loop is assigned, so the main thread reads the pointer only once it is there.
        waiting = true;
        double t0 = PlatformClock::monotonicNow();
        while (!ran) {
            // May sleep for up to 10 seconds. Finishing in under 2 therefore shows that
            // performBlock woke the loop and that it did not just run into its limit.
            loop->runOnce(10.0);
        }
        wokeAfter = PlatformClock::monotonicNow() - t0;
    });
    ASSERT_TRUE(waitUntil([&] { return waiting.load(); }));
    loop->performBlock([&] { ran = true; });
    ASSERT_TRUE(waitUntil([&] { return thread->isFinished(); }, 60));
    EXPECT_LT(wokeAfter.load(), 2.0);
}

TEST(RunLoop, IdleObserversAreToldWhenAPassFindsNothingToDo) {
    auto loop = NSRunLoop::currentRunLoop();
    int idle = 0;
    int afterPass = 0;
    auto idleToken = loop->addObserver(NSRunLoop::Activity::BeforeWaiting, [&] { ++idle; });
    auto passToken = loop->addObserver(NSRunLoop::Activity::AfterPass, [&] { ++afterPass; });
    bool ran = false;
    loop->performBlock([&] { ran = true; });
    // The limit of 0 makes a single pass without waiting. That pass runs the block, so AfterPass
    // is reported but BeforeWaiting is not.
    loop->runOnce(0);  // does work: not idle
    EXPECT_TRUE(ran);
    EXPECT_EQ(idle, 0);
    EXPECT_EQ(afterPass, 1);
    loop->runOnce(0);  // nothing to do: idle
    EXPECT_EQ(idle, 1);
    loop->removeObserver(idleToken);
    loop->removeObserver(passToken);
    // One more idle pass after removal; the count must stay at 1.
    loop->runOnce(0);
    EXPECT_EQ(idle, 1);
}

TEST(RunLoop, RunUntilTimesOutOnRealTimeEvenWithTheManualClock) {
    ManualClock clock;
    double t0 = PlatformClock::monotonicNow();
    // The condition never holds and the manual clock stands still, so only a limit in real time
    // can end this call.
    EXPECT_FALSE(NSRunLoop::runUntil([] { return false; }, 0.1));
    double took = PlatformClock::monotonicNow() - t0;
    EXPECT_GE(took, 0.09);
    EXPECT_LT(took, 20.0) << "bounded by real time although the manual clock stands still";
}

TEST(RunLoop, MainRunLoopIsTheMainThreadsLoop) {
    ASSERT_TRUE(NSThread::isMainThread());
    EXPECT_EQ(NSRunLoop::mainRunLoop().get(), NSRunLoop::currentRunLoop().get());
    EXPECT_TRUE(NSRunLoop::mainRunLoop()->isMainRunLoop());
    // Holding the shared_ptr keeps the other loop alive after its thread has ended, so the two
    // addresses can be compared.
    std::shared_ptr<NSRunLoop> other;
    auto thread = NSThread::detachNewThread([&] { other = NSRunLoop::currentRunLoop(); });
    ASSERT_TRUE(waitUntil([&] { return thread->isFinished(); }));
    EXPECT_NE(other.get(), NSRunLoop::mainRunLoop().get());
    EXPECT_FALSE(other->isMainRunLoop());
}

TEST(RunLoop, AShellWaitingOnItsOwnEventsIsWokenAndToldTheNextTimer) {
    ManualClock clock(5000.0);
    std::atomic<bool> stop{false};
    std::atomic<int> wakes{0};
    std::atomic<bool> blockRan{false};
    std::shared_ptr<NSRunLoop> loop;
    // Written on the loop's thread before ready is set and read only after ready has been seen, so
    // it needs no lock.
    std::optional<Date> firstLimit;
    std::atomic<bool> ready{false};
    auto thread = NSThread::detachNewThread([&] {
        loop = NSRunLoop::currentRunLoop();
        loop->setWakeUpHandler([&] { ++wakes; });
        NSTimer::scheduledTimerWithTimeIntervalRepeatsBlock(3.0, false, [] {});
        // The limit is the date of the nearest timer: 5000 on the manual clock plus 3 gives 5003.
        // A shell can sleep until then.
        firstLimit = loop->limitDateForMode();
        ready = true;
        while (!stop) {
            loop->runOnce(0.01);
        }
        // The handler refers to a local of the test, so it is taken off before the thread ends.
        loop->setWakeUpHandler(nullptr);
    });
    ASSERT_TRUE(waitUntil([&] { return ready.load(); }));
    ASSERT_TRUE(firstLimit.has_value());
    EXPECT_DOUBLE_EQ(firstLimit->timeIntervalSince1970(), 5003.0);
    // Compared with an earlier count because scheduling the timer or running the loop may already
    // have called the handler.
    int before = wakes.load();
    loop->performBlock([&] { blockRan = true; });
    EXPECT_GT(wakes.load(), before);  // told on the performing thread, before the block ran
    EXPECT_TRUE(waitUntil([&] { return blockRan.load(); }));
    stop = true;
    ASSERT_TRUE(waitUntil([&] { return thread->isFinished(); }));
}
