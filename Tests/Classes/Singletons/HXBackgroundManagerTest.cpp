/*
 * Exercises three serial background queues, the suspended flag that holds their blocks back, and
 * the thread that keeps a background run loop alive. Several tests walk a table of member
 * pointers, so the data, image and chat queues go through the same steps. Work runs on the queues
 * and reports through atomics, while the test thread runs its own loop and waits for them. The
 * flag lives in the one shared manager, so it is reset before and after each test. Tests of the
 * delayed resume move a manual clock, and only after the run-loop thread has handled the call.
 */
#include "Classes/Singletons/HXBackgroundManager.h"

#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSNotificationQueue.h"
#include "Platform/Foundation/NSObjectPerform.h"
#include "Platform/Foundation/NSTimer.h"
#include "Platform/Foundation/PlatformClock.h"
#include "Tests/Support/TestRunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using HuxloTest::ManualClock;
using HuxloTest::runFor;
using HuxloTest::waitUntil;

namespace {

class HXBackgroundManagerTest : public ::testing::Test {
protected:
    // The pointer is taken before the reset. The first test compares it with sharedManager(), so a
    // reset must keep the same instance.
    void SetUp() override {
        manager = HXBackgroundManager::sharedManager();
        HXBackgroundManager::resetForTesting();
    }
    void TearDown() override {
        // Time goes back to the system clock here, so a clock moved by hand cannot reach the next
        // test.
        PlatformClock::useSystemClock();
        HXBackgroundManager::resetForTesting();
    }

    // Returns once the run-loop thread has handled everything performed on it so far.
    static void syncWithRunLoopThread() {
        // The last argument makes the call wait for the empty block, which gets its turn after the
        // work already performed on that thread.
        performOnThread(HXBackgroundManager::backgroundRunLoopThread(), [] {}, true);
    }

    std::shared_ptr<HXBackgroundManager> manager;
};

using QueueRunner = void (HXBackgroundManager::*)(HXBackgroundManager::Block, HXBackgroundManager::Block);
using QueueGetter = DispatchQueuePtr (HXBackgroundManager::*)();
// Pairs the method that queues a block with the getter of the queue it must run on, so a test can
// check that the two agree.
struct QueueCase {
    const char* name;
    QueueRunner run;
    QueueGetter queue;
};
const std::vector<QueueCase> kQueues = {
    {"data", &HXBackgroundManager::runBackgroundBlockCompletion, &HXBackgroundManager::backgroundDispatchQueue},
    {"image", &HXBackgroundManager::runBackgroundBlockInImageQueueCompletion,
     &HXBackgroundManager::backgroundImageDispatchQueue},
    {"chat", &HXBackgroundManager::runBackgroundBlockInChatQueueCompletion,
     &HXBackgroundManager::backgroundChatDispatchQueue},
};

}  // namespace

TEST_F(HXBackgroundManagerTest, SharedManagerIsOneInstanceAndTheQueuesAreThreeSerialQueues) {
    EXPECT_EQ(HXBackgroundManager::sharedManager(), manager);
    auto data = manager->backgroundDispatchQueue();
    auto image = manager->backgroundImageDispatchQueue();
    auto chat = manager->backgroundChatDispatchQueue();
    EXPECT_NE(data.get(), image.get());
    EXPECT_NE(image.get(), chat.get());
    EXPECT_NE(data.get(), chat.get());
    for (const auto& q : {data, image, chat}) {
        EXPECT_EQ(q->kind(), DispatchQueue::Kind::Serial);
        EXPECT_TRUE(q->label().empty());
    }
    // Asking again must give the same queue; a new one for each call would lose the order between
    // blocks.
    EXPECT_EQ(manager->backgroundDispatchQueue().get(), data.get());
}

// Block and completion must run as one unit. If a completion were queued as a separate item,
// block1, already waiting, could run before completion0.
TEST_F(HXBackgroundManagerTest, EachQueueRunsItsBlocksInOrderAndTheCompletionRightAfterOnTheSameQueue) {
    for (const auto& q : kQueues) {
        std::mutex mutex;
        std::vector<std::string> events;
        std::atomic<bool> completionOnQueue{false};
        std::atomic<int> done{0};
        auto queue = ((*manager).*q.queue)();
        for (int i = 0; i < 3; ++i) {
            ((*manager).*q.run)(
                [&, i] {
                    std::lock_guard lock(mutex);
                    events.push_back("block" + std::to_string(i));
                },
                [&, i, queue] {
                    // Asked from inside the completion, since isCurrent() tells about the calling
                    // thread.
                    completionOnQueue = queue->isCurrent();
                    std::lock_guard lock(mutex);
                    events.push_back("completion" + std::to_string(i));
                    // Raised after the push, so a count of 3 means all six events are in the list.
                    ++done;
                });
        }
        ASSERT_TRUE(waitUntil([&] { return done.load() == 3; })) << q.name;
        EXPECT_TRUE(completionOnQueue.load()) << q.name;
        // Besides guarding the list, this waits until the last completion has let go of the mutex,
        // which is a local of this loop pass.
        std::lock_guard lock(mutex);
        EXPECT_EQ(events, (std::vector<std::string>{"block0", "completion0", "block1", "completion1", "block2",
                                                    "completion2"}))
            << q.name;
    }
}

TEST_F(HXBackgroundManagerTest, TheThreeQueuesRunInParallelWithEachOther) {
    // The image block waits for the chat block and the chat block for the data block: this only
    // finishes when the queues run side by side.
    std::atomic<bool> dataRan{false}, chatRan{false}, imageRan{false};
    // Gives up after 5 seconds and returns false. If the blocks shared one serial queue, the image
    // block would block the others, time out and leave imageRan false, so the test would fail
    // instead of hanging.
    auto waitFor = [](std::atomic<bool>& flag) {
        double deadline = PlatformClock::monotonicNow() + 5;
        while (!flag && PlatformClock::monotonicNow() < deadline) {
            std::this_thread::yield();
        }
        return flag.load();
    };
    // Queued in the reverse of the order in which they can finish: image needs chat, and chat
    // needs data, which comes last.
    manager->runBackgroundBlockInImageQueue([&] { imageRan = waitFor(chatRan); });
    manager->runBackgroundBlockInChatQueue([&] { chatRan = waitFor(dataRan); });
    manager->runBackgroundBlock([&] { dataRan = true; });
    EXPECT_TRUE(waitUntil([&] { return imageRan.load(); }, 60));
}

TEST_F(HXBackgroundManagerTest, ABlockQueuedWhileSuspendedStartsShortlyAfterResume) {
    for (const auto& q : kQueues) {
        manager->suspend();
        // Zero stands for "not started"; the block replaces it with the time at which it ran.
        std::atomic<double> startedAt{0};
        ((*manager).*q.run)([&] { startedAt = PlatformClock::monotonicNow(); }, nullptr);
        // Long enough for three 0.05 s steps, so a block that looked at the flag only once would
        // show up here.
        runFor(0.15);
        EXPECT_EQ(startedAt.load(), 0) << q.name << ": started while suspended";
        double resumedAt = PlatformClock::monotonicNow();
        manager->resume();
        ASSERT_TRUE(waitUntil([&] { return startedAt.load() != 0; }, 60)) << q.name;
        // One 0.05 s step, with room for a loaded machine.
        EXPECT_LT(startedAt.load() - resumedAt, 0.5) << q.name;
    }
}

// The flag is looked at twice, before the block and again before its completion. Setting it from
// inside the block falls exactly between the two.
TEST_F(HXBackgroundManagerTest, ARunningBlockIsNotInterruptedButItsCompletionWaitsWhenTheFlagIsSetInBetween) {
    for (const auto& q : kQueues) {
        std::atomic<bool> blockFinished{false};
        std::atomic<bool> completionRan{false};
        ((*manager).*q.run)(
            [&] {
                manager->suspend();  // set while the block runs
                blockFinished = true;
            },
            [&] { completionRan = true; });
        ASSERT_TRUE(waitUntil([&] { return blockFinished.load(); })) << q.name;
        runFor(0.15);
        EXPECT_FALSE(completionRan.load()) << q.name;
        // Also needed for the next pass: with the flag still set, the next queue's block would not
        // start.
        manager->resume();
        EXPECT_TRUE(waitUntil([&] { return completionRan.load(); }, 60)) << q.name;
    }
}

TEST_F(HXBackgroundManagerTest, BackgroundRunLoopIsTheRunLoopThreadsLoopAndItKeepsRunning) {
    auto thread = HXBackgroundManager::backgroundRunLoopThread();
    auto loop = HXBackgroundManager::backgroundRunLoop();
    ASSERT_TRUE(loop);
    EXPECT_EQ(HXBackgroundManager::backgroundRunLoopThread(), thread);
    EXPECT_FALSE(thread->isMain());
    std::shared_ptr<NSRunLoop> seen;
    // Waits for the block, so seen is filled in before it is compared.
    performOnThread(thread, [&] { seen = NSRunLoop::currentRunLoop(); }, true);
    EXPECT_EQ(seen, loop);

    // A timer added to it in the default mode fires there (the loop never returned for lack of sources).
    ManualClock clock;
    std::atomic<bool> firedOnThread{false};
    loop->addTimer(NSTimer::timerWithTimeIntervalRepeatsBlock(120.0, false, [&] {
                       firedOnThread = NSThread::currentThread() == thread;
                   }),
                   NSDefaultRunLoopMode);
    // Reaches the timer's due time at once, so a 120 second timer needs no real waiting.
    clock.advance(120.0);
    EXPECT_TRUE(waitUntil([&] { return firedOnThread.load(); }, 60));
}

// Eight threads race to be the first caller. Each writes only its own element of a vector sized
// beforehand, so no lock is needed, and the join comes before the elements are read.
TEST_F(HXBackgroundManagerTest, BackgroundRunLoopCalledFromManyThreadsAtOnceGivesOneThreadAndLoop) {
    std::vector<std::shared_ptr<NSRunLoop>> loops(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] { loops[i] = HXBackgroundManager::backgroundRunLoop(); });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (const auto& loop : loops) {
        EXPECT_EQ(loop, loops[0]);
    }
}

// Each call puts the resume off to 0.1 s after itself. The calls come at 0, 0.05 and 0.10 s, so
// the resumes due at 0.10 and 0.15 must not happen. The flag is still set at 0.19 and clears at
// 0.20.
TEST_F(HXBackgroundManagerTest, ThreeResumeInABitCallsFiftyMillisecondsApartClearTheFlagAfterTheThird) {
    ManualClock clock;
    manager->suspend();
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            clock.advance(0.05);
        }
        manager->resumeInABit();  // from the main thread: hops to the run-loop thread
        // Without this the clock could move on before the run-loop thread has taken the call, and
        // its 0.1 s would count from a later time.
        syncWithRunLoopThread();
    }
    // 0.15 s after the first call: a resume scheduled by the first call would have run by now.
    clock.advance(0.05);
    runFor(0.05);
    EXPECT_TRUE(manager->isSuspended());
    clock.advance(0.04);
    runFor(0.05);
    EXPECT_TRUE(manager->isSuspended());
    clock.advance(0.01);  // 0.1 s after the third call
    EXPECT_TRUE(waitUntil([&] { return !manager->isSuspended(); }, 60));
}

TEST_F(HXBackgroundManagerTest, ResumeInABitOnTheRunLoopThreadItselfSchedulesDirectly) {
    ManualClock clock;
    manager->suspend();
    // Waits for the call to return, so the delay is already running when the clock moves. The flag
    // must hold at 0.09 s and clear at 0.10 s.
    performOnThread(HXBackgroundManager::backgroundRunLoopThread(), [this] { manager->resumeInABit(); }, true);
    clock.advance(0.09);
    runFor(0.05);
    EXPECT_TRUE(manager->isSuspended());
    clock.advance(0.01);
    EXPECT_TRUE(waitUntil([&] { return !manager->isSuspended(); }, 60));
}

// Five requests must melt into a single posting, and the flag may clear only once the loop has
// run.
TEST_F(HXBackgroundManagerTest, ResumeWhenIdleGivesOnePostingWhenTheLoopGoesIdle) {
    int postings = 0;
    // Only the address matters: it identifies the observer when it is added and again when it is
    // removed.
    int owner = 0;
    NSNotificationCenter::defaultCenter().addObserver(&owner, kHXIdleNotification, nullptr,
                                                      [&](const NSNotification&) { ++postings; });
    manager->suspend();
    for (int i = 0; i < 5; ++i) {
        manager->resumeWhenIdle();
    }
    EXPECT_TRUE(manager->isSuspended());  // nothing happens until the loop runs
    EXPECT_TRUE(waitUntil([&] { return !manager->isSuspended(); }));
    // Gives a second posting time to arrive; without it a count of 1 might just be too early.
    runFor(0.02);
    EXPECT_EQ(postings, 1);
    NSNotificationCenter::defaultCenter().removeObserver(&owner);
}

TEST_F(HXBackgroundManagerTest, SuspendAndResumeWhenIdleDoesNothingWhenAlreadySuspended) {
    manager->suspend();
    // Compared with a count taken beforehand, so entries already in the queue do not matter.
    size_t before = NSNotificationQueue::defaultQueue()->pendingCount();
    manager->suspendAndResumeWhenIdle();
    EXPECT_EQ(NSNotificationQueue::defaultQueue()->pendingCount(), before);
    // With nothing queued there is nothing to clear the flag, so whoever set it first stays in
    // charge of clearing it.
    runFor(0.05);
    EXPECT_TRUE(manager->isSuspended());

    // From clear: sets the flag, and the idle posting clears it again.
    manager->resume();
    manager->suspendAndResumeWhenIdle();
    EXPECT_TRUE(manager->isSuspended());
    EXPECT_EQ(NSNotificationQueue::defaultQueue()->pendingCount(), before + 1);
    EXPECT_TRUE(waitUntil([&] { return !manager->isSuspended(); }));
}

// Checks both directions: set on the main thread and read on the other, then cleared there and
// read back here.
TEST_F(HXBackgroundManagerTest, TheSuspendedFlagIsSharedAcrossThreads) {
    std::atomic<bool> seenSuspended{false};
    manager->suspend();
    auto thread = NSThread::detachNewThread([&] {
        seenSuspended = HXBackgroundManager::sharedManager()->isSuspended();
        HXBackgroundManager::sharedManager()->resume();
    });
    ASSERT_TRUE(waitUntil([&] { return thread->isFinished(); }));
    EXPECT_TRUE(seenSuspended.load());
    EXPECT_FALSE(manager->isSuspended());
}
