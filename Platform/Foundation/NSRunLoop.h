#pragma once
// Run loops: one per thread, made on first use. A pass fires the timers that are due (by
// PlatformClock), runs the blocks performed on the loop in the order they came, tells the
// end-of-pass observers, and when it found nothing to do tells the before-waiting (idle) observers
// and waits until woken, until the next timer is due or until its wait runs out.
//
// The main run loop belongs to the process's main thread; it always counts as having a source, so
// running it waits rather than returning. Any other loop returns at once from runUntilDate and
// runModeBeforeDate when it has no timer, port or pending block, as the platform's loops do.

#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/NSPort.h"
#include "Platform/Foundation/NSTimer.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* NSDefaultRunLoopMode = "kCFRunLoopDefaultMode";
inline constexpr const char* NSRunLoopCommonModes = "kCFRunLoopCommonModes";

class NSRunLoop;
class NSThread;

// A shared handle on a run loop that also offers the loop's main operations with '.', so both
// `NSRunLoop::mainRunLoop()->performBlock(f)` and `NSRunLoop::mainRunLoop().performBlock(f)` read
// naturally. It converts to std::shared_ptr<NSRunLoop>.
class NSRunLoopRef : public std::shared_ptr<NSRunLoop> {
public:
    NSRunLoopRef() = default;
    NSRunLoopRef(std::shared_ptr<NSRunLoop> loop) : std::shared_ptr<NSRunLoop>(std::move(loop)) {}

    void runUntilDate(Date limit) const;
    bool runModeBeforeDate(const std::string& mode, Date limit) const;
    bool runOnce(double maxWaitSeconds = 0) const;
    void run() const;
    void performBlock(std::function<void()> block) const;
    void addTimer(std::shared_ptr<NSTimer> timer, const std::string& mode = NSDefaultRunLoopMode) const;
    void addPort(std::shared_ptr<NSPort> port, const std::string& mode = NSDefaultRunLoopMode) const;
};

class NSRunLoop : public std::enable_shared_from_this<NSRunLoop> {
public:
    enum class Activity { AfterPass, BeforeWaiting };
    using ObserverToken = std::uint64_t;

    static NSRunLoopRef mainRunLoop();
    static NSRunLoopRef currentRunLoop();

    // Runs passes until `limit` (PlatformClock time) has come; returns at once when the loop has no
    // source (see above).
    void runUntilDate(Date limit);
    // One pass that waits at most until `limit` for something to do. False (without running) when
    // the loop has no source.
    bool runModeBeforeDate(const std::string& mode, Date limit);
    // One pass that waits at most `maxWaitSeconds` of real time for work; true when it did work.
    bool runOnce(double maxWaitSeconds = 0);
    // Runs until the distant future, i.e. for as long as the loop has sources.
    void run();

    // Test helper: runs the calling thread's loop until `condition` holds or `timeoutSeconds` of
    // real (monotonic) time have gone by, whatever clock PlatformClock is on. The result is the
    // condition's last reading.
    static bool runUntil(const std::function<bool()>& condition, double timeoutSeconds);

    // Runs `block` on this loop's thread in a coming pass (FIFO). Safe from any thread.
    void performBlock(std::function<void()> block);

    // Timers and ports: every mode is served alike, the mode names are accepted for readability.
    void addTimer(std::shared_ptr<NSTimer> timer, const std::string& mode = NSDefaultRunLoopMode);
    // How many timers on this loop are still to fire (tests: nothing piles up).
    std::size_t validTimerCount() const;
    void addPort(std::shared_ptr<NSPort> port, const std::string& mode = NSDefaultRunLoopMode);
    void removePort(const std::shared_ptr<NSPort>& port, const std::string& mode = NSDefaultRunLoopMode);

    // Observers of the loop's passes, called on the loop's thread. AfterPass: at the end of every
    // pass; BeforeWaiting: when a pass found nothing to do (the loop is idle).
    ObserverToken addObserver(Activity activity, std::function<void()> callback);
    void removeObserver(ObserverToken token);

    // Delayed performs, matched for cancelling by target identity, selector name and argument
    // equality (see NSObjectPerform.h for the calls most code uses).
    std::shared_ptr<NSTimer> addPerformRequest(const void* target, std::string selector,
                                               nlohmann::json argument, double delaySeconds,
                                               std::function<void()> block);
    // Cancels the matching requests that have not fired yet. Without a selector every request of
    // the target goes.
    void cancelPerformRequests(const void* target, const std::string* selector, const nlohmann::json* argument);
    size_t pendingPerformRequestCount() const;

    // Wakes the loop's thread if it is waiting, so it looks at its timers and blocks again.
    void wakeUp();
    // For a shell that waits on its own event source (the desktop window's events) instead of
    // inside the loop: called on the waking thread whenever the loop is woken (work performed on
    // it, a timer added or moved, the clock advanced), so the shell can end its own wait.
    void setWakeUpHandler(std::function<void()> handler);
    // Fires the timers that are due and returns the next fire date of the remaining ones (none when
    // no timer is left), so such a shell knows how long it may wait.
    std::optional<Date> limitDateForMode(const std::string& mode = NSDefaultRunLoopMode);
    // The fire date of the earliest timer still to fire, firing nothing (none when no timer is left).
    std::optional<Date> nextFireDate() const;
    // Whether blocks performed on the loop wait for its next pass.
    bool hasPendingBlocks() const;
    bool isMainRunLoop() const { return isMain_; }
    // Whether the loop has a timer, port or pending block (the main loop always has one).
    bool hasSources() const;
    // Whether the calling thread is this loop's thread.
    bool isCurrent() const;

    // Clock plumbing (PlatformClock::advance): wake every loop of the process, and fire what is due
    // on the calling thread's loop when it exists and is not running further up the stack.
    static void wakeAllRunLoops();
    static void fireDueTimersOnCurrentThread();

    NSRunLoop(bool isMain, std::weak_ptr<NSThread> thread);
    ~NSRunLoop();
    NSRunLoop(const NSRunLoop&) = delete;
    NSRunLoop& operator=(const NSRunLoop&) = delete;

private:
    friend class NSTimer;

    struct PerformRequest {
        const void* target;
        std::string selector;
        nlohmann::json argument;
        std::shared_ptr<NSTimer> timer;
    };

    bool runPass(double maxWaitSeconds, bool notifyIdle);
    bool fireDueTimers();
    bool runPendingBlocks();
    void notify(Activity activity);
    void removeTimer(const NSTimer* timer);

    const bool isMain_;
    std::weak_ptr<NSThread> thread_;
    mutable std::mutex mutex_;
    std::condition_variable wakeCondition_;
    std::uint64_t generation_ = 0;
    std::deque<std::function<void()>> blocks_;
    std::vector<std::shared_ptr<NSTimer>> timers_;
    std::vector<std::shared_ptr<NSPort>> ports_;
    std::vector<PerformRequest> performRequests_;
    struct Observer {
        ObserverToken token;
        Activity activity;
        std::function<void()> callback;
    };
    std::vector<Observer> observers_;
    std::shared_ptr<std::function<void()>> wakeUpHandler_;
    ObserverToken nextObserverToken_ = 1;
    int depth_ = 0;  // passes running on the loop's thread, for re-entrancy checks
};
