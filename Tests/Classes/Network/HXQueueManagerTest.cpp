// The process-wide queues and the exit: a worker waiting for the main thread (as a save's merge
// does) must not keep the process from ending.
#include "Classes/Network/HXQueueManager.h"

#include "Platform/Foundation/DispatchQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace {

[[noreturn]] void exitWhileAWorkerWaitsForTheMainThread(bool postQueue) {
    // A hang becomes a death by the alarm, which the exit check reports.
    alarm(10);
    static std::atomic<bool> started{false};
    // No reference to the queue is held here: std::exit leaves this frame as it is.
    (postQueue ? HXQueueManager::postOperationQueue() : HXQueueManager::sharedOperationQueue())->addOperationWithBlock([] {
        started = true;
        DispatchQueue::main().sync([] {});
    });
    while (!started.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::exit(0);
}

TEST(HXQueueManagerDeathTest, TheProcessEndsWhileAWorkerWaitsForTheMainThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exitWhileAWorkerWaitsForTheMainThread(true), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(exitWhileAWorkerWaitsForTheMainThread(false), testing::ExitedWithCode(0), "");
}

}  // namespace
