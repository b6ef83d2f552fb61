/*
 * Runs a thread's timers, queued blocks and observers on that thread, while other threads may
 * queue work and wake it. A pass fires due timers, runs the queued blocks and notifies observers;
 * if nothing was handled it may sleep on a condition variable and then try once more. The lists
 * are guarded by mutex_, but callbacks run after it is released, from copied or swapped-out lists,
 * so they can add or cancel work on the same loop. wakeUp ends a sleep early, and a global
 * registry lets one call wake every live loop.
 */
#include "Platform/Foundation/NSRunLoop.h"

#include "Platform/Foundation/NSThread.h"
#include "Platform/Foundation/PlatformClock.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace {

// Every live run loop, so that the clock can wake them all. Never destroyed: threads may still
// run loops while the process exits.
struct Registry {
    std::mutex mutex;
    std::vector<NSRunLoop*> loops;
};
Registry& registry() {
    static auto* instance = new Registry;
    return *instance;
}

using SteadyClock = std::chrono::steady_clock;

// In seconds. Doubles around 1.7e9, the size of a time in seconds since 1970, lie about 2.4e-7
// apart, so this covers a few steps of rounding.
constexpr double kFireSlack = 1e-6;

SteadyClock::time_point steadyAfter(double seconds) {
    if (seconds <= 0) {
        return SteadyClock::now();
    }
    // Cap very long waits: the loop re-checks its state at least once a minute anyway.
    seconds = std::min(seconds, 60.0);
    // The cap also keeps the cast in range: a distant or infinite wait becomes 60 seconds instead
    // of overflowing the clock's integer duration.
    return SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

// ---- NSRunLoopRef ----

void NSRunLoopRef::runUntilDate(Date limit) const { get()->runUntilDate(limit); }
// The mode is passed along, but NSRunLoop ignores it: all modes share the same timers, ports and
// blocks.
bool NSRunLoopRef::runModeBeforeDate(const std::string& mode, Date limit) const {
    return get()->runModeBeforeDate(mode, limit);
}
bool NSRunLoopRef::runOnce(double maxWaitSeconds) const { return get()->runOnce(maxWaitSeconds); }
void NSRunLoopRef::run() const { get()->run(); }
void NSRunLoopRef::performBlock(std::function<void()> block) const { get()->performBlock(std::move(block)); }
void NSRunLoopRef::addTimer(std::shared_ptr<NSTimer> timer, const std::string& mode) const {
    get()->addTimer(std::move(timer), mode);
}
void NSRunLoopRef::addPort(std::shared_ptr<NSPort> port, const std::string& mode) const {
    get()->addPort(std::move(port), mode);
}

// ---- NSRunLoop ----

NSRunLoop::NSRunLoop(bool isMain, std::weak_ptr<NSThread> thread) : isMain_(isMain), thread_(std::move(thread)) {
    std::lock_guard lock(registry().mutex);
    registry().loops.push_back(this);
}

NSRunLoop::~NSRunLoop() {
    // Waits for a wakeAllRunLoops in progress, so the raw pointers it walks stay valid until it is
    // done.
    std::lock_guard lock(registry().mutex);
    std::erase(registry().loops, this);
}

NSRunLoopRef NSRunLoop::mainRunLoop() { return NSThread::mainThread()->runLoop(); }

NSRunLoopRef NSRunLoop::currentRunLoop() { return NSThread::currentThread()->runLoop(); }

bool NSRunLoop::isCurrent() const { return NSThread::currentThread()->existingRunLoop().get() == this; }

// Holds the registry lock while it runs each loop's wake-up handler. A handler must therefore not
// create or destroy a run loop or call this again, since the lock is not recursive.
void NSRunLoop::wakeAllRunLoops() {
    std::lock_guard lock(registry().mutex);
    for (NSRunLoop* loop : registry().loops) {
        loop->wakeUp();
    }
}

void NSRunLoop::fireDueTimersOnCurrentThread() {
    auto loop = NSThread::currentThread()->existingRunLoop();
    // A loop already inside a pass is left alone, so a timer or block that gets here does not
    // start a nested one. The pass neither waits nor notifies the idle observers.
    if (loop && loop->depth_ == 0) {
        loop->runPass(0, false);
    }
}

void NSRunLoop::wakeUp() {
    std::shared_ptr<std::function<void()>> handler;
    {
        std::lock_guard lock(mutex_);
        // Tells a sleeping pass that this is a real wake-up and not a spurious one.
        ++generation_;
        // The shared copy keeps the handler alive through the call below even if setWakeUpHandler
        // replaces it meanwhile.
        handler = wakeUpHandler_;
    }
    wakeCondition_.notify_all();
    if (handler && *handler) {
        (*handler)();
    }
}

void NSRunLoop::setWakeUpHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    wakeUpHandler_ = handler ? std::make_shared<std::function<void()>>(std::move(handler)) : nullptr;
}

// Fires what is due and then reports the next fire date, or none without a valid timer. It runs no
// blocks and notifies no observers; raising depth_ marks the loop as busy while timers fire.
std::optional<Date> NSRunLoop::limitDateForMode(const std::string&) {
    ++depth_;
    fireDueTimers();
    --depth_;
    return nextFireDate();
}

std::optional<Date> NSRunLoop::nextFireDate() const {
    std::lock_guard lock(mutex_);
    std::optional<Date> next;
    for (const auto& timer : timers_) {
        if (timer->isValid()) {
            Date date(timer->fireDate_.load(std::memory_order_acquire));
            if (!next || date < *next) {
                next = date;
            }
        }
    }
    return next;
}

bool NSRunLoop::hasPendingBlocks() const {
    std::lock_guard lock(mutex_);
    return !blocks_.empty();
}

bool NSRunLoop::hasSources() const {
    std::lock_guard lock(mutex_);
    // The main loop counts as having sources even when empty, so it keeps waiting for work;
    // another thread's loop has none once its ports, timers and blocks are gone.
    return isMain_ || !ports_.empty() || !timers_.empty() || !blocks_.empty();
}

void NSRunLoop::performBlock(std::function<void()> block) {
    if (!block) {
        return;
    }
    if (!isMain_) {
        auto thread = thread_.lock();
        if (!thread || thread->isFinished()) {
            return;  // nobody will ever run it
        }
    }
    {
        std::lock_guard lock(mutex_);
        blocks_.push_back(std::move(block));
    }
    // Called once the lock is released, because wakeUp takes mutex_ itself.
    wakeUp();
}

void NSRunLoop::addTimer(std::shared_ptr<NSTimer> timer, const std::string&) {
    if (!timer || !timer->isValid()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // Adding a timer twice changes nothing, so it cannot fire twice in one pass.
        if (std::find(timers_.begin(), timers_.end(), timer) != timers_.end()) {
            return;
        }
        {
            // A timer belongs to one run loop at a time.
            std::lock_guard timerLock(timer->mutex_);
            auto owner = timer->runLoop_.lock();
            // A timer still held by another live loop is left there, and the call has no effect.
            if (owner && owner.get() != this) {
                return;
            }
        }
        timer->attach(shared_from_this());
        timers_.push_back(timer);
    }
    wakeUp();
}

void NSRunLoop::removeTimer(const NSTimer* timer) {
    {
        std::lock_guard lock(mutex_);
        std::erase_if(timers_, [timer](const auto& t) { return t.get() == timer; });
        // A delayed perform request goes together with its timer, so pendingPerformRequestCount
        // drops too.
        std::erase_if(performRequests_, [timer](const auto& r) { return r.timer.get() == timer; });
    }
    wakeUp();
}

void NSRunLoop::addPort(std::shared_ptr<NSPort> port, const std::string&) {
    if (!port) {
        return;
    }
    std::lock_guard lock(mutex_);
    // A port only makes hasSources true; adding one queues no work and so wakes nobody.
    if (std::find(ports_.begin(), ports_.end(), port) == ports_.end()) {
        ports_.push_back(std::move(port));
    }
}

void NSRunLoop::removePort(const std::shared_ptr<NSPort>& port, const std::string&) {
    std::lock_guard lock(mutex_);
    std::erase(ports_, port);
}

NSRunLoop::ObserverToken NSRunLoop::addObserver(Activity activity, std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    // Tokens count upwards and are not reused, so an old token cannot remove a newer observer.
    ObserverToken token = nextObserverToken_++;
    observers_.push_back(Observer{token, activity, std::move(callback)});
    return token;
}

void NSRunLoop::removeObserver(ObserverToken token) {
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [token](const Observer& o) { return o.token == token; });
}

void NSRunLoop::notify(Activity activity) {
    // Callbacks are copied so that they can add or remove observers without disturbing the
    // iteration. One added during the round waits for the next notification.
    std::vector<std::pair<ObserverToken, std::function<void()>>> callbacks;
    {
        std::lock_guard lock(mutex_);
        for (const auto& observer : observers_) {
            if (observer.activity == activity) {
                callbacks.emplace_back(observer.token, observer.callback);
            }
        }
    }
    for (auto& [token, callback] : callbacks) {
        bool stillThere;
        {
            std::lock_guard lock(mutex_);
            // Looks again before each call, so an observer removed by an earlier callback of this
            // round is not called.
            stillThere = std::any_of(observers_.begin(), observers_.end(),
                                     [token = token](const Observer& o) { return o.token == token; });
        }
        if (stillThere) {
            callback();
        }
    }
}

std::shared_ptr<NSTimer> NSRunLoop::addPerformRequest(const void* target, std::string selector,
                                                      nlohmann::json argument, double delaySeconds,
                                                      std::function<void()> block) {
    // A negative delay counts as zero, which makes the timer due on the next pass.
    auto timer = NSTimer::timerWithTimeIntervalRepeatsBlock(std::max(0.0, delaySeconds), false, std::move(block));
    {
        std::lock_guard lock(mutex_);
        // Recorded before the timer is added: once added, it may fire on the loop's thread at any
        // moment, and a request stored after that would find nobody to remove it.
        performRequests_.push_back(PerformRequest{target, std::move(selector), std::move(argument), timer});
    }
    addTimer(timer);
    return timer;
}

// A null selector or argument matches any value, while the target must always match. The target is
// compared by address and never dereferenced.
void NSRunLoop::cancelPerformRequests(const void* target, const std::string* selector, const nlohmann::json* argument) {
    // Collected first and invalidated after the lock is released, since dropping a request takes
    // the same lock and changes the list being walked.
    std::vector<std::shared_ptr<NSTimer>> cancelled;
    {
        std::lock_guard lock(mutex_);
        for (const auto& request : performRequests_) {
            if (request.target != target) {
                continue;
            }
            if (selector && request.selector != *selector) {
                continue;
            }
            if (argument && request.argument != *argument) {
                continue;
            }
            cancelled.push_back(request.timer);
        }
    }
    for (auto& timer : cancelled) {
        timer->invalidate();  // also drops the request
    }
}

size_t NSRunLoop::pendingPerformRequestCount() const {
    std::lock_guard lock(mutex_);
    return performRequests_.size();
}

bool NSRunLoop::fireDueTimers() {
    // A microsecond of slack, so that sums of clock steps (0.05 + 0.05 + ...) that land a hair
    // before a fire date through rounding still count as having reached it.
    double now = PlatformClock::now() + kFireSlack;
    std::vector<std::shared_ptr<NSTimer>> due;
    {
        std::lock_guard lock(mutex_);
        // Clears out timers that were invalidated but still sit in the list.
        std::erase_if(timers_, [](const auto& t) { return !t->isValid(); });
        for (const auto& timer : timers_) {
            if (timer->fireDate_.load(std::memory_order_acquire) <= now) {
                due.push_back(timer);
            }
        }
    }
    if (due.empty()) {
        return false;
    }
    // Earliest first, and timers with equal dates keep the order in which they were added: dates
    // 3, 1, 3 fire as 1, the first 3, the second 3.
    std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
        return a->fireDate_.load() < b->fireDate_.load();
    });
    bool fired = false;
    for (auto& timer : due) {
        // An earlier timer's block may have invalidated or moved this one.
        if (timer->isValid() && timer->fireDate_.load(std::memory_order_acquire) <= now) {
            // The time was read once, and each due timer is visited once, so a repeating timer
            // fires at most once per call however late it is.
            timer->fireFromRunLoop(now);
            fired = true;
        }
    }
    return fired;
}

bool NSRunLoop::runPendingBlocks() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        // Takes the whole queue at once. A block queued by one of these blocks lands in the
        // emptied queue and waits for the next batch, so a block that requeues itself cannot trap
        // the loop here.
        batch.swap(blocks_);
    }
    for (auto& block : batch) {
        block();
    }
    return !batch.empty();
}

// Returns whether a timer or block ran; observers alone do not count. At most one sleep happens
// per pass, and none when work was already handled.
bool NSRunLoop::runPass(double maxWaitSeconds, bool notifyIdle) {
    ++depth_;
    bool handled = fireDueTimers();
    // The call stands before the || so that a fired timer does not short-circuit it and leave the
    // blocks waiting.
    handled = runPendingBlocks() || handled;
    notify(Activity::AfterPass);
    if (!handled && notifyIdle) {
        notify(Activity::BeforeWaiting);
        // Idle observers may have queued work (a posted notification's observers, for example).
        handled = runPendingBlocks();
    }
    if (!handled && maxWaitSeconds > 0) {
        {
            std::unique_lock lock(mutex_);
            auto deadline = steadyAfter(maxWaitSeconds);
            // Fire dates on a manual clock say nothing about real time, so they shorten the sleep
            // only with the real clock.
            if (!PlatformClock::isManual()) {
                double next = std::numeric_limits<double>::infinity();
                for (const auto& timer : timers_) {
                    if (timer->isValid()) {
                        next = std::min(next, timer->fireDate_.load(std::memory_order_acquire));
                    }
                }
                if (next != std::numeric_limits<double>::infinity()) {
                    // Sleeps no longer than until the next timer: with a maximum of 5 seconds and
                    // a timer due in 2, the deadline is 2 seconds away. An overdue timer gives a
                    // negative difference and so no sleep.
                    deadline = std::min(deadline, steadyAfter(next - PlatformClock::now()));
                }
            }
            // Read under the lock, so a wakeUp during the sleep is seen as a change. Testing
            // blocks_ as well catches a block queued just before the lock was taken.
            std::uint64_t generation = generation_;
            wakeCondition_.wait_until(lock, deadline,
                                      [&] { return generation_ != generation || !blocks_.empty(); });
        }
        handled = fireDueTimers();
        handled = runPendingBlocks() || handled;
        // Observers hear of a second pass only if the sleep led to work.
        if (handled) {
            notify(Activity::AfterPass);
        }
    }
    --depth_;
    return handled;
}

bool NSRunLoop::runOnce(double maxWaitSeconds) { return runPass(maxWaitSeconds, true); }

// False means there was nothing to wait for. True only says that one pass ran, not that it handled
// anything or that the limit was reached.
bool NSRunLoop::runModeBeforeDate(const std::string&, Date limit) {
    if (!hasSources()) {
        return false;
    }
    double wait = PlatformClock::isManual() ? 0.05 : limit.timeIntervalSinceNow();
    // A limit already past still gets one pass without waiting, which fires due timers and runs
    // queued blocks.
    if (limit.timeIntervalSinceNow() <= 0) {
        wait = 0;
    }
    runPass(wait, true);
    return true;
}

void NSRunLoop::runUntilDate(Date limit) {
    // Sources are checked before every pass, so the loop returns early once the last one is gone.
    // A limit already past runs no pass at all, unlike runModeBeforeDate.
    while (PlatformClock::now() < limit.secondsSince1970) {
        if (!hasSources()) {
            return;
        }
        // With the manual clock the limit is not real time: wait in short real steps and look
        // again, the clock's advance wakes us sooner.
        double wait = PlatformClock::isManual() ? 0.05 : std::min(limit.timeIntervalSinceNow(), 60.0);
        runPass(wait, true);
    }
}

// In practice this ends only when the sources run out, which does not happen on the main loop.
void NSRunLoop::run() { runUntilDate(Date::distantFuture()); }

// Keeps the calling thread's loop running while it waits, so timers and blocks of that thread can
// make the condition true.
bool NSRunLoop::runUntil(const std::function<bool()>& condition, double timeoutSeconds) {
    auto loop = currentRunLoop();
    double deadline = PlatformClock::monotonicNow() + timeoutSeconds;
    while (true) {
        // Tested before any pass, so a condition that already holds runs no work.
        if (condition()) {
            return true;
        }
        double remaining = deadline - PlatformClock::monotonicNow();
        if (remaining <= 0) {
            // One last look, since the condition may have become true after the test above.
            return condition();
        }
        // Short waits, so a condition changed by another thread without waking us is seen soon.
        loop->runOnce(std::min(remaining, 0.005));
    }
}

std::size_t NSRunLoop::validTimerCount() const {
    std::lock_guard lock(mutex_);
    // Invalidated timers can stay in the list until the next firing clears them, so the list's
    // size alone could be too high.
    return static_cast<std::size_t>(std::count_if(timers_.begin(), timers_.end(), [](const auto& t) { return t->isValid(); }));
}
