/*
 * Runs operations on queues of a set width and checks the limit, priority order, cancellation,
 * completion blocks and the current queue. A gate holds operations in a known state, so the tests
 * don't depend on timing: wait until enough operations have arrived, look at or fill the queue,
 * open the gate, then wait for the queue to empty. The blocks capture locals by reference, which
 * makes that last wait necessary before a test returns. The final test runs in a child process,
 * since a deadlock there would otherwise hang the whole run.
 */
#include "Platform/Foundation/NSOperationQueue.h"

#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/NSThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <vector>

#include <unistd.h>

namespace {

// A gate the test opens, so operations can be held running without sleeping.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    // Counts arrivals and is never lowered, so it also includes operations that have already gone
    // through.
    int waiting = 0;
    void pass() {
        std::unique_lock<std::mutex> lock(mutex);
        ++waiting;
        // The test and the held operations wait on the same condition variable, so everyone is
        // woken and each rechecks its own condition.
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
    }
    bool waitForWaiting(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        // The time limit turns a queue that never starts enough operations into a failed check
        // instead of a hang.
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return waiting >= count; });
    }
    void release() {
        std::lock_guard<std::mutex> guard(mutex);
        // The gate stays open for good, so operations that start later pass without stopping.
        open = true;
        changed.notify_all();
    }
};

}  // namespace

TEST(NSOperationQueue, NeverRunsMoreThanItsLimitAtOnce) {
    auto queue = NSOperationQueue::create(4);
    Gate gate;
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    for (int i = 0; i < 10; ++i) {
        queue->addOperationWithBlock([&] {
            int now = ++running;
            int seen = most.load();
            // Raises the maximum without a lock. When another thread changed it first, the
            // exchange fails and loads the new value into seen, and the loop ends once that value
            // is at least now.
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            gate.pass();
            --running;
        });
    }
    ASSERT_TRUE(gate.waitForWaiting(4));
    // Four operations are held at the gate and six have not begun; the count includes both.
    EXPECT_EQ(queue->operationCount(), 10u);
    gate.release();
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(most.load(), 4);
    EXPECT_EQ(queue->operationCount(), 0u);
}

TEST(NSOperationQueue, SerialQueueRunsByPriorityThenInOrder) {
    auto queue = NSOperationQueue::create(1);
    Gate gate;
    std::vector<int> order;
    std::mutex orderMutex;
    queue->addOperationWithBlock([&] { gate.pass(); });
    // The single slot must be taken before the others are added, or the first of them could start
    // before its rivals are queued.
    ASSERT_TRUE(gate.waitForWaiting(1));
    const int priorities[] = {0, 4, 0, -4, 8};
    for (int i = 0; i < 5; ++i) {
        auto op = NSBlockOperation::blockOperationWithBlock([&, i] {
            std::lock_guard<std::mutex> guard(orderMutex);
            order.push_back(i);
        });
        op->setQueuePriority(priorities[i]);
        queue->addOperation(op);
    }
    gate.release();
    queue->waitUntilAllOperationsAreFinished();
    // Priority 8 belongs to index 4 and priority 4 to index 1; the two zeros, 0 and 2, keep the
    // order they were added in, and -4 at index 3 comes last.
    EXPECT_EQ(order, (std::vector<int>{4, 1, 0, 2, 3}));
}

TEST(NSOperationQueue, CancelledWaitingOperationSkipsMainButCompletes) {
    auto queue = NSOperationQueue::create(1);
    Gate gate;
    queue->addOperationWithBlock([&] { gate.pass(); });
    ASSERT_TRUE(gate.waitForWaiting(1));
    std::atomic<bool> ran{false};
    std::atomic<int> completions{0};
    auto op = NSBlockOperation::blockOperationWithBlock([&] { ran = true; });
    op->setCompletionBlock([&] { ++completions; });
    queue->addOperation(op);
    queue->cancelAllOperations();
    // Cancelling doesn't interrupt the operation already running; it is still held at the gate and
    // needs this to finish.
    gate.release();
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_FALSE(ran.load());
    EXPECT_TRUE(op->isCancelled());
    EXPECT_TRUE(op->isFinished());
    EXPECT_EQ(completions.load(), 1);
}

TEST(NSOperation, CompletionBlockRunsOnceEvenWhenStartedTwice) {
    int runs = 0;
    int completions = 0;
    auto op = NSBlockOperation::blockOperationWithBlock([&] { ++runs; });
    op->setCompletionBlock([&] { ++completions; });
    op->start();
    op->start();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(completions, 1);
    // The block is dropped after it has run, which also lets go of whatever it captured.
    EXPECT_EQ(op->completionBlock(), nullptr);
}

TEST(NSOperationQueue, CurrentQueueIsKnownInsideAnOperation) {
    auto queue = NSOperationQueue::create(2);
    std::atomic<NSOperationQueue*> seen{nullptr};
    queue->addOperationWithBlock([&] { seen = NSOperationQueue::currentQueue(); });
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(seen.load(), queue.get());
    EXPECT_EQ(NSOperationQueue::currentQueue(), nullptr);
}

namespace {

// The main thread waits for a queue's operations, then destroys the queue (as the process-wide
// ones are at exit), while the operations wait for the main thread with sync: each runs to its end.
[[noreturn]] void waitForAndDestroyAQueueWhoseOperationsWaitForTheMainThread() {
    alarm(10);  // a hang ends the child by the alarm, which the death test reports
    std::atomic<int> ranOnMain{0};
    std::atomic<bool> finished{false};
    {
        auto queue = NSOperationQueue::create(2);
        for (int i = 0; i < 4; ++i) {
            // Adding the bool counts a block only if it really ran on the main thread.
            queue->addOperationWithBlock([&] { DispatchQueue::main().sync([&] { ranOnMain += NSThread::isMainThread(); }); });
        }
        queue->waitUntilAllOperationsAreFinished();
        std::promise<void> started;
        queue->addOperationWithBlock([&] {
            started.set_value();
            DispatchQueue::main().sync([&] { ranOnMain += NSThread::isMainThread(); });
            finished = true;
        });
        // Makes sure the fifth operation has begun before the queue goes out of scope, so the
        // destructor meets one in progress.
        started.get_future().wait();
    }
    // Four blocks from the first round and one from the second make 5. Leaving through _Exit skips
    // static destructors, so the exit code reflects this check alone.
    std::_Exit(ranOnMain == 5 && finished ? 0 : 3);
}

}  // namespace

TEST(NSOperationQueueDeathTest, WaitingForOrDestroyingItOnTheMainThreadRunsWhatItsOperationsWaitForThere) {
    // This style starts the test program afresh for the child, instead of carrying on in a forked
    // copy of a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(waitForAndDestroyAQueueWhoseOperationsWaitForTheMainThread(), testing::ExitedWithCode(0), "");
}
