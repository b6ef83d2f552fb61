/*
 * Checks the order, threads and timing of blocks given to serial, global and main queues. Most
 * tests queue blocks that record what they see in atomics, then poll with waitUntil, which also
 * runs the main loop and so lets main-queue blocks proceed. The blocks capture locals by
 * reference, so a test has to see them finish before it returns. Where sync is used, its return
 * already proves that the block ran, and no polling is needed.
 */
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/NSThread.h"
#include "Tests/Support/TestRunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using HuxloTest::ManualClock;
using HuxloTest::waitUntil;

TEST(DispatchQueue, SerialQueueRunsBlocksOneAtATimeInOrder) {
    auto queue = DispatchQueue::createSerial("test.serial");
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<int> maxRunning{0};
    std::atomic<int> done{0};
    for (int i = 0; i < 200; ++i) {
        queue->async([&, i] {
            // Counts the blocks inside this section: two that overlapped would make now 2 and
            // raise maxRunning above the expected 1.
            int now = ++running;
            maxRunning = std::max(maxRunning.load(), now);
            order.push_back(i);  // safe only because the queue is serial
            --running;
            // Comes last, so that once the main thread reads 200 every push_back is complete and
            // order can be read without a lock.
            ++done;
        });
    }
    ASSERT_TRUE(waitUntil([&] { return done.load() == 200; }));
    EXPECT_EQ(maxRunning.load(), 1);
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(order[i], i);
    }
}

TEST(DispatchQueue, SyncOnTheQueueItselfRunsInlineWithoutDeadlock) {
    auto queue = DispatchQueue::createSerial("test.self");
    std::atomic<int> steps{0};
    queue.sync([&] {
        EXPECT_TRUE(queue.isCurrent());
        queue.sync([&] { ++steps; });  // would deadlock without the check
        ++steps;
    });
    EXPECT_EQ(steps.load(), 2);
    EXPECT_FALSE(queue->isCurrent());

    // The main queue from the main thread, too.
    bool ran = false;
    // The main loop is not running at this point, so a block that was merely queued would leave
    // sync waiting for its own thread.
    DispatchQueue::main()->sync([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(DispatchQueue, SyncFromAnotherQueueWaitsForEarlierBlocks) {
    auto queue = DispatchQueue::createSerial("test.order");
    std::vector<int> order;
    std::mutex mutex;
    for (int i = 0; i < 5; ++i) {
        queue->async([&, i] {
            std::lock_guard lock(mutex);
            order.push_back(i);
        });
    }
    // Queued behind the five blocks above, so 99 must come last; sync returns after it has run,
    // and order is then complete.
    queue->sync([&] {
        std::lock_guard lock(mutex);
        order.push_back(99);
    });
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 99}));
}

TEST(DispatchQueue, BackgroundSyncToMainRunsWhenTheMainLoopRuns) {
    std::atomic<bool> finished{false};
    std::atomic<bool> onMain{false};
    auto queue = DispatchQueue::createSerial("test.tomain");
    queue->async([&] {
        DispatchQueue::main()->sync([&] { onMain = NSThread::isMainThread() && DispatchQueue::main()->isCurrent(); });
        finished = true;
    });
    EXPECT_TRUE(waitUntil([&] { return finished.load(); }));
    EXPECT_TRUE(onMain.load());
}

TEST(DispatchQueue, ABackgroundSyncToMainCanBeLetGoBeforeItsBlockEnds) {
    // The block lets its caller go, then waits for the caller to have gone on: without the early
    // release neither would ever go on (the wait is bounded, so a failure ends).
    std::atomic<bool> callerWentOn{false};
    std::atomic<bool> blockSawCallerGoOn{false};
    std::atomic<bool> finished{false};
    auto queue = DispatchQueue::createSerial("test.release");
    std::vector<std::string> order;
    queue->async([&] {
        // The block receives a function that ends the caller's wait. After release() the caller
        // and the rest of the block run side by side, the block on the main thread and the caller
        // on the serial queue.
        DispatchQueue::main().syncReleasingEarly([&](const std::function<void()>& release) {
            order.push_back("before release");
            release();
            const double deadline = PlatformClock::monotonicNow() + 10;
            while (!callerWentOn.load() && PlatformClock::monotonicNow() < deadline) std::this_thread::yield();
            blockSawCallerGoOn = callerWentOn.load();
            finished = true;
        });
        callerWentOn = true;
    });
    // The limit is well above the block's own 10 seconds, so a release without effect shows up as
    // a false blockSawCallerGoOn below and not as a timeout here.
    ASSERT_TRUE(waitUntil([&] { return finished.load(); }, 60));
    EXPECT_TRUE(blockSawCallerGoOn.load());
    EXPECT_EQ(order, (std::vector<std::string>{"before release"}));

    // A block that never lets go keeps its caller until it ends; on the main thread it runs at once.
    std::atomic<bool> blockEnded{false}, callerSawEnd{false}, done{false};
    queue->async([&] {
        // Here release is not called, so the call may return only after the block has ended;
        // callerSawEnd would be false if it came back sooner.
        DispatchQueue::main().syncReleasingEarly([&](const std::function<void()>&) { blockEnded = true; });
        callerSawEnd = blockEnded.load();
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done.load(); }, 60));
    EXPECT_TRUE(callerSawEnd.load());
    bool inline_ = false;
    DispatchQueue::main().syncReleasingEarly([&](const std::function<void()>& release) {
        // With the block running inline nobody is waiting to be let go, so this must be harmless
        // and the block must carry on to the next line.
        release();
        inline_ = NSThread::isMainThread();
    });
    EXPECT_TRUE(inline_);
}

TEST(DispatchQueue, MainQueueBlocksRunOnlyWhenTheMainRunLoopRuns) {
    bool ran = false;
    DispatchQueue::main().async([&] { ran = true; });
    // Even when called on the main thread, async just queues. The flag can be a plain bool because
    // it is written and read on that one thread.
    EXPECT_FALSE(ran);
    EXPECT_TRUE(waitUntil([&] { return ran; }));
}

TEST(DispatchQueue, GlobalQueueRunsBlocksConcurrently) {
    // Two blocks that each wait for the other can only finish when they run at the same time.
    std::atomic<int> arrived{0};
    std::atomic<int> done{0};
    for (int i = 0; i < 2; ++i) {
        DispatchQueue::global()->async([&] {
            ++arrived;
            // Bounds the wait if the blocks run one after the other: the first would give up after
            // 5 seconds having seen 1 arrival, the second would see 2, and done would stop at 1.
            double deadline = PlatformClock::monotonicNow() + 5;
            while (arrived.load() < 2 && PlatformClock::monotonicNow() < deadline) {
                std::this_thread::yield();
            }
            if (arrived.load() == 2) {
                ++done;
            }
        });
    }
    EXPECT_TRUE(waitUntil([&] { return done.load() == 2; }));
}

TEST(DispatchQueue, IsCurrentIsTrueOnlyInsideTheQueuesBlocks) {
    auto a = DispatchQueue::createSerial("a");
    auto b = DispatchQueue::createSerial("b");
    std::atomic<int> checks{0};
    a->async([&] {
        EXPECT_TRUE(a->isCurrent());
        EXPECT_FALSE(b->isCurrent());
        EXPECT_FALSE(DispatchQueue::main()->isCurrent());
        ++checks;
    });
    ASSERT_TRUE(waitUntil([&] { return checks.load() == 1; }));
    EXPECT_FALSE(a->isCurrent());
    // The test body is not a block of the main queue, yet that queue counts as current on the main
    // thread.
    EXPECT_TRUE(DispatchQueue::main()->isCurrent());
}

TEST(DispatchQueue, AfterFollowsTheManualClockOnMainAndSerialQueues) {
    ManualClock clock;
    auto queue = DispatchQueue::createSerial("test.after");
    bool mainFired = false;
    std::atomic<bool> serialFired{false};
    std::atomic<bool> serialOnQueue{false};
    DispatchQueue::main()->after(10.0, [&] { mainFired = true; });
    queue->after(10.0, [&] {
        // Stored before serialFired, so whoever sees that flag set also sees this result.
        serialOnQueue = queue->isCurrent();
        serialFired = true;
    });
    clock.advance(9.0);
    // The serial block would run on another thread. This pause gives one that was released too
    // early real time to show itself before the checks.
    HuxloTest::runFor(0.02);
    EXPECT_FALSE(mainFired);
    EXPECT_FALSE(serialFired.load());
    clock.advance(1.0);
    // The main block has run by the time advance returns; the serial one is on its own thread and
    // has to be waited for.
    EXPECT_TRUE(mainFired);
    EXPECT_TRUE(waitUntil([&] { return serialFired.load(); }));
    EXPECT_TRUE(serialOnQueue.load());
}

TEST(DispatchQueue, BlocksQueuedBeforeTheQueueIsReleasedStillRun) {
    std::atomic<int> ran{0};
    {
        auto queue = DispatchQueue::createSerial("test.released");
        for (int i = 0; i < 10; ++i) {
            // Captures the counter alone and not the queue, whose last reference here goes away at
            // the end of the scope with blocks possibly still pending.
            queue->async([&] { ++ran; });
        }
    }
    EXPECT_TRUE(waitUntil([&] { return ran.load() == 10; }));
}

TEST(DispatchQueue, DispatchOnceRunsOnceAcrossThreads) {
    std::once_flag flag;
    std::atomic<int> calls{0};
    std::atomic<int> done{0};
    for (int i = 0; i < 8; ++i) {
        DispatchQueue::global()->async([&] {
            dispatchOnce(flag, [&] { ++calls; });
            ++done;
        });
    }
    // Waits for all eight callers, so a second run of the inner block by a late one would still be
    // counted.
    ASSERT_TRUE(waitUntil([&] { return done.load() == 8; }));
    EXPECT_EQ(calls.load(), 1);
}
