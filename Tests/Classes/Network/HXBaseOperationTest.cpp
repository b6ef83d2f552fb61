/*
 * Exercises the life cycle of an operation: spawning, the token and session checks before the
 * work, delegate and completion callbacks, lock release, timing totals and chaining. Small
 * subclasses count, block or throw in performOperation, and a recording delegate notes what was
 * reported. Tests either call start directly and check the result at once, or spawn into the
 * shared queue, where a gate keeps waiting operations alive until the test releases it. The
 * fixture resets the shared state before each test and drains the queue after it.
 */
#include "Classes/Network/HXBaseOperation.h"

#include "Classes/Network/HXQueueManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Platform/System/Keychain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <stdexcept>
#include <vector>

namespace {

// Holds operations running in the shared queue until the test lets them go.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    void pass() {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate lets an operation that arrives after release pass straight through,
        // because the gate stays open once opened.
        changed.wait(lock, [this] { return open; });
    }
    void release() {
        std::lock_guard<std::mutex> guard(mutex);
        // Set under the mutex, so a waiter cannot check the old value and then miss the
        // notification.
        open = true;
        changed.notify_all();
    }
};

// Operations spawned by type are given no arguments, so they find the gate of the current test
// through this pointer.
Gate* activeGate = nullptr;

class WaitingOperation : public HXBaseOperation {
public:
    // The fixture leaves no token set, and without this the work would be skipped and nothing
    // would wait at the gate.
    WaitingOperation() { needsTokenToRun = false; }
    void performOperation() override {
        if (activeGate) {
            activeGate->pass();
        }
    }
};
class WaitingSubclassOperation : public WaitingOperation {};
class OtherOperation : public HXBaseOperation {};

// Lives outside the operation so that the test can try it after the exception.
NSLock classLock;

class ThrowingOperation : public HXBaseOperation {
public:
    ThrowingOperation() { needsTokenToRun = false; }
    void performOperation() override {
        // Taken through the operation's own lock call and deliberately not released here, so the
        // throw happens while it is held.
        lock(classLock);
        throw std::runtime_error("merge failed");
    }
};

class CountingOperation : public HXBaseOperation {
public:
    // Atomic because a chained operation increments it from the queue while the test owns the
    // object.
    std::atomic<int> performed{0};
    void performOperation() override { ++performed; }
};

struct RecordingDelegate : HXBaseOperationDelegate {
    std::vector<std::string> calls;
    // Starts as true, so reading false later proves that finishedOperation ran and saw an
    // operation that had not failed.
    bool failedSeen = true;
    void startingOperation(HXBaseOperation&) override { calls.push_back("starting"); }
    void finishedOperation(HXBaseOperation& operation) override {
        calls.push_back("finished");
        failedSeen = operation.failed;
    }
};

class OperationTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("HUXLO_KEYCHAIN", "file", 1);
        Keychain::resetForTesting();
        HXSettingsManager::resetSharedSettingsForTesting();
        HXBaseOperation::resetTotalsForTesting();
        activeGate = &gate;
    }
    void TearDown() override {
        // Must come before the wait, or operations still blocked at the gate would keep the queue
        // from ever draining.
        gate.release();
        HXQueueManager::sharedOperationQueue()->waitUntilAllOperationsAreFinished();
        // Cleared only after the drain, since running operations read the pointer.
        activeGate = nullptr;
    }
    // Outlives every queued operation of the test: TearDown lets them go and waits for them.
    Gate gate;
};

TEST_F(OperationTest, SpawnIfNotAlreadyRunningSeesQueuedInstancesOfTheClassAndItsSubclasses) {
    auto first = HXBaseOperation::spawnOperationIfNotAlreadyRunning<WaitingSubclassOperation>();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(HXBaseOperation::alreadyRunning<WaitingOperation>());
    // The queued instance is of the subclass, yet it counts as a running WaitingOperation, so
    // nothing is spawned and null comes back.
    EXPECT_EQ(HXBaseOperation::spawnOperationIfNotAlreadyRunning<WaitingOperation>(), nullptr);
    EXPECT_FALSE(HXBaseOperation::alreadyRunning<OtherOperation>());
    gate.release();
    HXQueueManager::sharedOperationQueue()->waitUntilAllOperationsAreFinished();
    EXPECT_FALSE(HXBaseOperation::alreadyRunning<WaitingOperation>());
}

TEST_F(OperationTest, ProcessingMeansMoreThanOneOperationInAQueue) {
    HXBaseOperation::spawnOperation<WaitingOperation>();
    // The closed gate keeps the first operation in the queue, so the count is exactly one here and
    // two after the next spawn.
    EXPECT_FALSE(HXQueueManager::isProcessingOperations());
    HXBaseOperation::spawnOperation<WaitingOperation>();
    EXPECT_TRUE(HXQueueManager::isProcessingOperations());
}

TEST_F(OperationTest, TokenGateSkipsTheWorkButStillReports) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto gated = std::make_shared<CountingOperation>();
    gated->setDelegate(delegate);
    int completions = 0;
    gated->setCompletionBlock([&] { ++completions; });
    gated->start();
    EXPECT_EQ(gated->performed.load(), 0);
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"starting", "finished"}));
    // Being skipped for want of a token does not count as a failure.
    EXPECT_FALSE(delegate->failedSeen);
    EXPECT_EQ(completions, 1);

    auto open = std::make_shared<CountingOperation>();
    open->needsTokenToRun = false;
    open->start();
    EXPECT_EQ(open->performed.load(), 1);

    HXSettingsManager::sharedSettings().setToken("token");
    auto signedIn = std::make_shared<CountingOperation>();
    signedIn->start();
    EXPECT_EQ(signedIn->performed.load(), 1);
}

TEST_F(OperationTest, AnOperationOfAnEarlierSessionNeverMerges) {
    HXSettingsManager::sharedSettings().setToken("token");
    auto delegate = std::make_shared<RecordingDelegate>();
    auto old = std::make_shared<CountingOperation>();
    old->setDelegate(delegate);
    // Logged out and in again while its answer was on the way.
    HXBaseOperation::beginNewSession();
    // The token is valid, so only the session change after construction can stop the work.
    old->start();
    EXPECT_EQ(old->performed.load(), 0);
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"starting", "finished"})) << "still reported";
    auto fresh = std::make_shared<CountingOperation>();
    fresh->start();
    EXPECT_EQ(fresh->performed.load(), 1);
}

TEST_F(OperationTest, AnExceptionLeavesItsLocksFree) {
    auto operation = std::make_shared<ThrowingOperation>();
    // The exception must not escape start, or the test would end here.
    operation->start();
    EXPECT_TRUE(operation->currentLocks().empty());
    // Succeeds only if the lock was given back during unwinding; it is released again for later
    // users.
    ASSERT_TRUE(classLock.tryLock());
    classLock.unlock();
}

TEST_F(OperationTest, TimesAndTotals) {
    auto preset = std::make_shared<CountingOperation>();
    preset->needsTokenToRun = false;
    preset->startTime = 12.5;
    preset->start();
    // A start time set beforehand is kept, while one left unset is filled in by start, as the next
    // operation shows.
    EXPECT_EQ(preset->startTime, 12.5);
    EXPECT_GT(preset->endTime, 0);

    // Without a request the totals stay as they were.
    auto local = std::make_shared<CountingOperation>();
    local->needsTokenToRun = false;
    local->start();
    EXPECT_GT(local->startTime, 0);
    EXPECT_EQ(HXBaseOperation::totals().networkAndParse, 0);

    auto networked = std::make_shared<CountingOperation>();
    networked->needsTokenToRun = false;
    networked->preNetworkTime = 100;
    networked->postNetworkTime = 101.5;
    networked->postParseTime = 0.25;
    networked->start();
    // 101.5 - 100 gives 1.5; the parse time of 0.25 is totalled separately and not added on top.
    EXPECT_DOUBLE_EQ(HXBaseOperation::totals().networkAndParse, 1.5);
    EXPECT_DOUBLE_EQ(HXBaseOperation::totals().parse, 0.25);
}

TEST_F(OperationTest, NextOperationInheritsTheDelegateAndClearingReachesQueuedOnes) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto first = std::make_shared<CountingOperation>();
    first->needsTokenToRun = false;
    auto next = std::make_shared<CountingOperation>();
    next->needsTokenToRun = false;
    first->nextOperation = next;
    first->setDelegate(delegate);
    first->start();
    HXQueueManager::sharedOperationQueue()->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(next->performed.load(), 1);
    // Two calls from each operation, although only the first was given the delegate.
    EXPECT_EQ(delegate->calls.size(), 4u);

    auto screen = std::make_shared<RecordingDelegate>();
    auto waiting = HXBaseOperation::spawnOperationWithDelegate<WaitingOperation>(screen);
    // Has to happen while the gate is closed, otherwise the operation could finish and report
    // before its delegate is cleared.
    HXBaseOperation::clearDelegateFromAnyOperations(screen.get());
    gate.release();
    HXQueueManager::sharedOperationQueue()->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(waiting->delegate(), nullptr);
    // It may have started before the delegate was cleared, but it never finished into the screen.
    EXPECT_EQ(std::count(screen->calls.begin(), screen->calls.end(), "finished"), 0);
}

}  // namespace
