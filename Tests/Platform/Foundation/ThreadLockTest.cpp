/*
 * Runs short blocks on detached threads and checks thread identity, per-thread storage, both lock
 * kinds and the condition from the main thread. Each test starts its thread, then polls with
 * waitUntil rather than joining, and reads what the thread left behind only once that wait has
 * succeeded. The blocks capture locals by reference, so a test must not return while its thread
 * still runs.
 */
#include "Platform/Foundation/NSCondition.h"
#include "Platform/Foundation/NSLock.h"
#include "Platform/Foundation/NSThread.h"
#include "Tests/Support/TestRunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

using HuxloTest::waitUntil;

TEST(Thread, MainThreadAndDetachedThreads) {
    EXPECT_TRUE(NSThread::isMainThread());
    EXPECT_TRUE(NSThread::currentThread()->isMain());
    EXPECT_EQ(NSThread::currentThread(), NSThread::mainThread());
    // Starts as true, the opposite of what is expected, so the check fails if the block never
    // stores its answer.
    std::atomic<bool> isMain{true};
    std::shared_ptr<NSThread> seen;
    auto thread = NSThread::detachNewThread([&] {
        isMain = NSThread::isMainThread();
        seen = NSThread::currentThread();
    });
    ASSERT_TRUE(waitUntil([&] { return thread->isFinished(); }));
    EXPECT_FALSE(isMain.load());
    EXPECT_EQ(seen, thread);
}

TEST(Thread, EachThreadHasItsOwnDictionaryWhoseValuesGoWithTheThread) {
    auto marker = std::make_shared<int>(1);
    NSThread::currentThread()->threadDictionary()["managedObjectContext__"] = std::string("main");
    std::weak_ptr<int> weak = marker;
    std::atomic<bool> sawMain{true};
    auto thread = NSThread::detachNewThread([&, marker]() mutable {
        auto& dictionary = NSThread::currentThread()->threadDictionary();
        sawMain = dictionary.count("managedObjectContext__") > 0;
        dictionary["managedObjectContext__"] = std::move(marker);
    });
    marker.reset();
    // The lambda moved its copy into the dictionary and the test dropped its own, so the weak
    // pointer expires only when the thread's dictionary is released. That may come slightly after
    // isFinished, hence both conditions.
    ASSERT_TRUE(waitUntil([&] { return thread->isFinished() && weak.expired(); }));
    EXPECT_FALSE(sawMain.load());
    EXPECT_EQ(std::any_cast<std::string>(NSThread::currentThread()->threadDictionary()["managedObjectContext__"]), "main");
    NSThread::currentThread()->threadDictionary().erase("managedObjectContext__");
}

TEST(Lock, TryLockFailsWhileAnotherThreadHoldsIt) {
    NSLock lock;
    NSRecursiveLock recursive;
    lock.lock();
    recursive.lock();
    EXPECT_TRUE(recursive.tryLock());  // the holder may take it again
    std::atomic<int> results{-1};
    auto thread = NSThread::detachNewThread([&] {
        // The weights tell which lock was wrongly obtained: 1 for the plain one, 2 for the
        // recursive one, 3 for both.
        results = (lock.tryLock() ? 1 : 0) + (recursive.tryLock() ? 2 : 0);
    });
    ASSERT_TRUE(waitUntil([&] { return thread->isFinished(); }));
    EXPECT_EQ(results.load(), 0);
    lock.unlock();
    recursive.unlock();
    recursive.unlock();
    EXPECT_TRUE(lock.tryLock());
    lock.unlock();
    {
        std::lock_guard guard(lock);  // the standard lock helpers work with it
    }
    EXPECT_TRUE(lock.lockBeforeDate(Date::now().dateByAddingTimeInterval(0.1)));
    lock.unlock();
}

TEST(Lock, ConditionWakesAWaiter) {
    NSCondition condition;
    bool ready = false;
    std::atomic<bool> woke{false};
    auto thread = NSThread::detachNewThread([&] {
        condition.lock();
        // The flag is tested under the lock before waiting, so a signal sent before this thread
        // gets here is not missed and a spurious wake goes back to waiting.
        while (!ready) {
            condition.wait();
        }
        condition.unlock();
        woke = true;
    });
    condition.lock();
    ready = true;
    condition.signal();
    condition.unlock();
    EXPECT_TRUE(waitUntil([&] { return woke.load(); }));
    condition.lock();
    EXPECT_FALSE(condition.waitForTimeInterval(0.01));
    condition.unlock();
}
