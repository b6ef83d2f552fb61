/*
 * Checks calls that are put off to a later time and calls that are handed to another thread. The
 * delayed tests schedule under a ManualClock, cancel some requests and advance the clock to the
 * due time, which runs what is left on this thread's loop before advance returns. A request is
 * matched by target address, selector text and JSON argument, and it belongs to the thread that
 * scheduled it. The thread tests use real threads, with waitUntil keeping the main loop running
 * meanwhile.
 */
#include "Platform/Foundation/NSObjectPerform.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/Foundation/NSThread.h"
#include "Tests/Support/TestRunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

using HuxloTest::ManualClock;
using HuxloTest::waitUntil;
using nlohmann::json;

namespace {
// The address is what identifies a target: two of these with equal contents still count as
// different.
struct Target {
    int value = 0;
};
}  // namespace

TEST(DelayedPerform, FiresAfterItsDelayOnTheCallingThreadsLoop) {
    ManualClock clock;
    Target target;
    int fired = 0;
    performAfterDelay(&target, "refresh", 2.0, [&] { ++fired; });
    clock.advance(1.999);
    EXPECT_EQ(fired, 0);
    clock.advance(0.001);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(NSRunLoop::currentRunLoop()->pendingPerformRequestCount(), 0u);
}

// Which pending requests a cancel with (target, selector, argument) removes.
TEST(DelayedPerform, CancelMatchesTargetIdentitySelectorAndArgumentEquality) {
    struct Case {
        const char* what;
        bool sameTarget;
        std::string selector;
        json argument;
        bool cancelled;
    };
    // A row differs from the scheduled request (a, "update", null) in at most one part, so a
    // failure points at the comparison that went wrong.
    const std::vector<Case> cases = {
        {"same target, selector and null argument", true, "update", nullptr, true},
        {"other target", false, "update", nullptr, false},
        {"other selector", true, "updateNow", nullptr, false},
        {"argument given where none was", true, "update", 1, false},
    };
    for (const auto& c : cases) {
        ManualClock clock;
        Target a, b;
        int fired = 0;
        performAfterDelay(&a, "update", nullptr, 1.0, [&] { ++fired; });
        cancelPreviousPerformRequests(c.sameTarget ? &a : &b, c.selector, c.argument);
        clock.advance(1.0);
        EXPECT_EQ(fired, c.cancelled ? 0 : 1) << c.what;
    }

    const std::vector<std::pair<json, json>> equalArguments = {
        {json{{"g", "12"}, {"n", 3}}, json{{"n", 3}, {"g", "12"}}},
        {json("abc"), json("abc")},
        {json::array({1, 2}), json::array({1, 2})},
    };
    for (const auto& [scheduled, cancelledWith] : equalArguments) {
        ManualClock clock;
        Target a;
        int fired = 0;
        performAfterDelay(&a, "handle", scheduled, 1.0, [&] { ++fired; });
        // Differs from the first request in its argument alone. The sum tells the outcomes apart:
        // 10 is right, 11 means nothing was cancelled, 0 that both were, 1 that the wrong one was.
        performAfterDelay(&a, "handle", json("different"), 1.0, [&] { fired += 10; });
        cancelPreviousPerformRequests(&a, "handle", cancelledWith);
        clock.advance(1.0);
        EXPECT_EQ(fired, 10) << scheduled.dump();
    }
}

TEST(DelayedPerform, CancelThenScheduleDebouncesToTheLastCall) {
    ManualClock clock;
    Target target;
    int fired = 0;
    // Pass i runs at time i, so the last request is made at 9 and is due at 19. The loop ends at
    // 10, where the first request would have fired had the second pass not cancelled it; 8.9 more
    // gives 18.9, and the last 0.1 reaches 19.
    for (int i = 0; i < 10; ++i) {
        cancelPreviousPerformRequests(&target, "updateUnreadRightNow", nullptr);
        performAfterDelay(&target, "updateUnreadRightNow", 10.0, [&] { ++fired; });
        clock.advance(1.0);
    }
    EXPECT_EQ(fired, 0);
    clock.advance(8.9);
    EXPECT_EQ(fired, 0);
    clock.advance(0.1);
    EXPECT_EQ(fired, 1);
}

TEST(DelayedPerform, TargetOnlyCancelDropsEveryRequestOfThatTargetOnly) {
    ManualClock clock;
    Target a, b;
    std::vector<std::string> fired;
    performAfterDelay(&a, "one", 1.0, [&] { fired.push_back("a.one"); });
    performAfterDelay(&a, "two", json(5), 1.0, [&] { fired.push_back("a.two"); });
    performAfterDelay(&b, "one", 1.0, [&] { fired.push_back("b.one"); });
    cancelPreviousPerformRequests(&a);
    clock.advance(1.0);
    EXPECT_EQ(fired, std::vector<std::string>{"b.one"});
}

TEST(DelayedPerform, CancelOnAnotherThreadDoesNotTouchThisThreadsRequests) {
    ManualClock clock;
    Target target;
    int fired = 0;
    performAfterDelay(&target, "update", 1.0, [&] { ++fired; });
    auto thread = NSThread::detachNewThread([&] { cancelPreviousPerformRequests(&target); });
    // The cancel must have run before the clock moves, or the request would fire for the wrong
    // reason and prove nothing.
    ASSERT_TRUE(waitUntil([&] { return thread->isFinished(); }));
    clock.advance(1.0);
    EXPECT_EQ(fired, 1);
}

TEST(DelayedPerform, SharedPointerTargetsMatchByTheObject) {
    ManualClock clock;
    auto target = std::make_shared<Target>();
    int fired = 0;
    performAfterDelay(target, "reload", nullptr, 1.0, [&] { ++fired; });
    cancelPreviousPerformRequests(target.get(), "reload", nullptr);
    clock.advance(1.0);
    EXPECT_EQ(fired, 0);
}

TEST(DelayedPerform, BlockFormIsCancelledByInvalidatingItsTimer) {
    ManualClock clock;
    int fired = 0;
    auto kept = performBlockAfterDelay(1.0, [&] { fired += 1; });
    auto dropped = performBlockAfterDelay(1.0, [&] { fired += 10; });
    // The block form takes no target or selector to match, so the returned timer is the handle for
    // cancelling.
    dropped->invalidate();
    clock.advance(1.0);
    EXPECT_EQ(fired, 1);
}

TEST(PerformOnThread, WaitUntilDoneRunsOnTheTargetThreadBeforeReturning) {
    std::atomic<bool> stop{false};
    std::shared_ptr<NSThread> worker = NSThread::create([&] {
        auto loop = NSRunLoop::currentRunLoop();
        // A Foundation run loop without any source returns at once; the port gives this one
        // something to wait on, so the while loop below does not spin.
        loop->addPort(NSPort::port());
        while (!stop) {
            loop->runOnce(0.05);
        }
    });
    worker->start();

    std::shared_ptr<NSThread> ranOn;
    // Waiting makes it sound to read the plain ranOn right after the call; the next call does not
    // wait, so its result is atomic and polled.
    performOnThread(worker, [&] { ranOn = NSThread::currentThread(); }, true);
    EXPECT_EQ(ranOn, worker);

    std::atomic<int> later{0};
    performOnThread(worker, [&] { later = 1; }, false);
    EXPECT_TRUE(waitUntil([&] { return later.load() == 1; }));

    // Waiting on one's own thread runs at once instead of deadlocking.
    bool inline_ = false;
    performOnThread(NSThread::currentThread(), [&] { inline_ = true; }, true);
    EXPECT_TRUE(inline_);

    stop = true;
    // Sent after stop is set: the empty block gives the loop work, so the worker need not sit out
    // its 0.05 wait before it reads stop again.
    performOnThread(worker, [] {}, false);
    EXPECT_TRUE(waitUntil([&] { return worker->isFinished(); }));

    // Work for a finished thread is dropped, and waiting for it does not hang.
    bool ranOnFinished = false;
    performOnThread(worker, [&] { ranOnFinished = true; }, true);
    EXPECT_FALSE(ranOnFinished);
}

TEST(PerformOnThread, BackgroundThreadWaitsForTheMainThreadToRunItsBlock) {
    std::atomic<bool> done{false};
    std::atomic<bool> ranOnMain{false};
    auto thread = NSThread::detachNewThread([&] {
        performOnMainThread([&] { ranOnMain = NSThread::isMainThread(); }, true);
        done = true;
    });
    // The main thread has to run its loop while it waits here. If it merely slept, the block would
    // stay queued and both threads would wait for each other.
    EXPECT_TRUE(waitUntil([&] { return done.load(); }));
    EXPECT_TRUE(ranOnMain.load());
}
