#include "Classes/Singletons/HXBackgroundManager.h"

#include "Classes/Singletons/HXDataManager.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSNotificationQueue.h"
#include "Platform/Foundation/NSObjectPerform.h"
#include "Platform/Foundation/NSPort.h"

#include <atomic>
#include <mutex>

namespace {

constexpr double kSuspendedPollInterval = 0.05;
constexpr double kRunLoopPollInterval = 0.01;
constexpr double kResumeDelay = 0.1;
constexpr const char* kResumeSelector = "resume";

// Process-wide state. The queues and the thread live for the process, so none of this is ever
// destroyed (queue threads may still use it while the process exits).
struct Shared {
    std::once_flag initialized;
    DispatchQueuePtr dataQueue;
    DispatchQueuePtr imageQueue;
    DispatchQueuePtr chatQueue;

    std::atomic<bool> suspended{false};

    std::mutex threadLock;  // the class-wide guard of the run-loop thread's creation
    std::shared_ptr<NSThread> runLoopThread;

    std::mutex runLoopMutex;
    std::shared_ptr<NSRunLoop> backgroundRunLoop;

    std::once_flag managerCreated;
    std::shared_ptr<HXBackgroundManager> manager;
};

Shared& shared() {
    static auto* instance = new Shared;
    return *instance;
}

}  // namespace

void HXBackgroundManager::initialize() {
    auto& s = shared();
    std::call_once(s.initialized, [&s] {
        // Serial queues with no label, as the platform makes them.
        s.dataQueue = DispatchQueue::createSerial();
        s.imageQueue = DispatchQueue::createSerial();
        s.chatQueue = DispatchQueue::createSerial();
    });
}

HXBackgroundManager::HXBackgroundManager() = default;

HXBackgroundManager::~HXBackgroundManager() {
    NSNotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this), kHXIdleNotification, nullptr);
}

std::shared_ptr<HXBackgroundManager> HXBackgroundManager::sharedManager() {
    initialize();
    auto& s = shared();
    std::call_once(s.managerCreated, [&s] {
        auto manager = std::make_shared<HXBackgroundManager>();
        s.suspended.store(false);
        std::weak_ptr<HXBackgroundManager> weak = manager;
        NSNotificationCenter::defaultCenter().addObserver(std::weak_ptr<HXBackgroundManager>(manager),
                                                          kHXIdleNotification, nullptr,
                                                          [weak](const NSNotification&) {
                                                              if (auto self = weak.lock()) {
                                                                  self->resume();
                                                              }
                                                          });
        s.manager = std::move(manager);
    });
    return s.manager;
}

std::shared_ptr<NSThread> HXBackgroundManager::backgroundRunLoopThread() {
    auto& s = shared();
    std::lock_guard lock(s.threadLock);
    if (!s.runLoopThread) {
        auto manager = sharedManager();
        s.runLoopThread = NSThread::create([manager] { manager->keepDoingStuff(); });
        s.runLoopThread->setName("HXBackgroundManager run loop");
        s.runLoopThread->start();
    }
    return s.runLoopThread;
}

std::shared_ptr<NSRunLoop> HXBackgroundManager::backgroundRunLoop() {
    auto& s = shared();
    // Waiting for a thread that nobody started would never end: make sure it exists.
    backgroundRunLoopThread();
    while (true) {
        {
            std::lock_guard lock(s.runLoopMutex);
            if (s.backgroundRunLoop) {
                return s.backgroundRunLoop;
            }
        }
        NSThread::sleepForTimeInterval(kRunLoopPollInterval);
    }
}

void HXBackgroundManager::keepDoingStuff() {
    auto loop = NSRunLoop::currentRunLoop();
    {
        auto& s = shared();
        std::lock_guard lock(s.runLoopMutex);
        s.backgroundRunLoop = loop;
    }
    // A source of its own, so the loop always waits instead of returning at once.
    loop->addPort(NSPort::port(), NSDefaultRunLoopMode);
    while (true) {
        // Each pass's temporaries go at the end of the pass.
        loop->runModeBeforeDate(NSDefaultRunLoopMode, Date::distantFuture());
    }
}

void HXBackgroundManager::resume() { shared().suspended.store(false); }

void HXBackgroundManager::resumeInABit() {
    auto thread = backgroundRunLoopThread();
    if (NSThread::currentThread() != thread) {
        auto self = shared_from_this();
        performOnThread(thread, [self] { self->resumeInABit(); }, false);
        return;
    }
    cancelPreviousPerformRequests(this, kResumeSelector, nullptr);
    auto self = shared_from_this();
    performAfterDelay(this, kResumeSelector, nullptr, kResumeDelay, [self] { self->resume(); });
}

void HXBackgroundManager::resumeWhenIdle() {
    // Default coalescing (by name and sender): any number of requests before the loop next goes
    // idle give one posting.
    NSNotificationQueue::defaultQueue()->enqueueNotification(
        NSNotification(kHXIdleNotification), NSNotificationQueue::PostingStyle::PostWhenIdle,
        NSNotificationQueue::CoalescingOnName | NSNotificationQueue::CoalescingOnSender);
}

bool HXBackgroundManager::isSuspended() const { return shared().suspended.load(); }

void HXBackgroundManager::suspend() { shared().suspended.store(true); }

void HXBackgroundManager::suspendAndResumeWhenIdle() {
    bool expected = false;
    if (shared().suspended.compare_exchange_strong(expected, true)) {
        resumeWhenIdle();
    }
}

void HXBackgroundManager::waitWhileSuspended() {
    while (shared().suspended.load()) {
        NSThread::sleepForTimeInterval(kSuspendedPollInterval);
    }
}

void HXBackgroundManager::runQueuedUnit(const DispatchQueuePtr& queue, Block block, Block completion) {
    queue->async([block = std::move(block), completion = std::move(completion)] {
        waitWhileSuspended();
        if (block) {
            block();
        }
        if (completion) {
            waitWhileSuspended();
            completion();
        }
    });
}

void HXBackgroundManager::runBackgroundBlockCompletion(Block block, Block completion) {
    backgroundDispatchQueue()->async([block = std::move(block), completion = std::move(completion)] {
        // The context of whichever worker thread the queue runs on now.
        auto context = HXDataManager::sharedInstance().managedObjectContext();
        auto unit = [&] {
            waitWhileSuspended();
            // Start from what is stored, not from objects earlier blocks left behind (their
            // unsaved changes go).
            if (context) {
                context->reset();
            }
            if (block) {
                block();
            }
            if (completion) {
                waitWhileSuspended();
                completion();
            }
        };
        if (context) {
            // The block ends on this context even if the store is rebuilt while it runs.
            HXDataManager::ThreadContextScope scope(context);
            context->performBlockAndWait(unit);
        } else {
            // No store could be set up: the work still runs, as the other queues' work does.
            unit();
        }
    });
}

void HXBackgroundManager::runBackgroundBlock(Block block) { runBackgroundBlockCompletion(std::move(block), nullptr); }

DispatchQueuePtr HXBackgroundManager::backgroundDispatchQueue() {
    initialize();
    return shared().dataQueue;
}

void HXBackgroundManager::runBackgroundBlockInImageQueueCompletion(Block block, Block completion) {
    runQueuedUnit(backgroundImageDispatchQueue(), std::move(block), std::move(completion));
}

void HXBackgroundManager::runBackgroundBlockInImageQueue(Block block) {
    runBackgroundBlockInImageQueueCompletion(std::move(block), nullptr);
}

DispatchQueuePtr HXBackgroundManager::backgroundImageDispatchQueue() {
    initialize();
    return shared().imageQueue;
}

void HXBackgroundManager::runBackgroundBlockInChatQueueCompletion(Block block, Block completion) {
    runQueuedUnit(backgroundChatDispatchQueue(), std::move(block), std::move(completion));
}

void HXBackgroundManager::runBackgroundBlockInChatQueue(Block block) {
    runBackgroundBlockInChatQueueCompletion(std::move(block), nullptr);
}

DispatchQueuePtr HXBackgroundManager::backgroundChatDispatchQueue() {
    initialize();
    return shared().chatQueue;
}

void HXBackgroundManager::resetForTesting() {
    auto manager = sharedManager();
    auto thread = backgroundRunLoopThread();
    const void* target = manager.get();
    performOnThread(thread, [target] { cancelPreviousPerformRequests(target, kResumeSelector, nullptr); }, true);
    shared().suspended.store(false);
}
