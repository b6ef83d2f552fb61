#pragma once
// Where the program's work off the main thread runs: three serial queues (data, image, chat), one
// long-lived thread that only runs its run loop and carries the managers' timers and delayed
// calls, and the process-wide suspended flag with which screens hold queued work back while the
// user scrolls or the deck slides.
//
// Every queued block waits in 0.05 s sleeps while the flag is set, before it starts and again
// before its completion block starts; a running block is never interrupted. Data-queue blocks run
// inside the store context of the queue's current thread, reset before each block, so they start
// from what is stored; blocks carry ids, never stored objects, from one block to the next.

#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/Foundation/NSThread.h"

#include <functional>
#include <memory>

inline constexpr const char* kHXIdleNotification = "HXIdleNotification";

class HXBackgroundManager : public std::enable_shared_from_this<HXBackgroundManager> {
public:
    using Block = std::function<void()>;

    // Creates the three queues; runs once, on the first use of the class.
    static void initialize();
    static std::shared_ptr<HXBackgroundManager> sharedManager();
    // The run loop of the run-loop thread (starting the thread if nobody has), once the thread has
    // published it; the caller waits in 0.01 s steps until then.
    static std::shared_ptr<NSRunLoop> backgroundRunLoop();
    // The run-loop thread, created and started on the first call.
    static std::shared_ptr<NSThread> backgroundRunLoopThread();

    // Body of the run-loop thread: publishes its run loop, attaches a port, runs forever.
    void keepDoingStuff();

    void resume();
    // Clears the flag 0.1 s after the last of a stream of calls.
    void resumeInABit();
    // Clears the flag when the calling thread's run loop next goes idle.
    void resumeWhenIdle();
    bool isSuspended() const;
    void suspend();
    void suspendAndResumeWhenIdle();

    // Data queue: the block (then the completion, when given) runs on the queue's thread inside
    // that thread's store context.
    void runBackgroundBlockCompletion(Block block, Block completion);
    void runBackgroundBlock(Block block);
    DispatchQueuePtr backgroundDispatchQueue();

    void runBackgroundBlockInImageQueueCompletion(Block block, Block completion);
    void runBackgroundBlockInImageQueue(Block block);
    DispatchQueuePtr backgroundImageDispatchQueue();

    void runBackgroundBlockInChatQueueCompletion(Block block, Block completion);
    void runBackgroundBlockInChatQueue(Block block);
    DispatchQueuePtr backgroundChatDispatchQueue();

    // Tests: clears the flag and drops a pending delayed resume, so each test starts clean.
    static void resetForTesting();

    HXBackgroundManager();
    ~HXBackgroundManager();
    HXBackgroundManager(const HXBackgroundManager&) = delete;
    HXBackgroundManager& operator=(const HXBackgroundManager&) = delete;

private:
    static void waitWhileSuspended();
    static void runQueuedUnit(const DispatchQueuePtr& queue, Block block, Block completion);
};
