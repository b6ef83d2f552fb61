/*
 * Builds timers, hands them to a run loop and works out when they fire next. The loop calls
 * fireFromRunLoop, which settles the timer's schedule before it runs the block, while fire() runs
 * the block without touching a repeating timer's schedule. The fire date and the valid flag are
 * atomics, and the mutex guards only the weak link to the loop.
 */
#include "Platform/Foundation/NSTimer.h"

#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/Foundation/PlatformClock.h"

#include <cmath>

namespace {
// The platform's smallest interval for a repeating timer.
constexpr double kMinimumRepeatInterval = 0.0001;

// An empty function becomes a Block that is itself not empty but does nothing when called.
NSTimer::Block wrap(std::function<void()> block) {
    return [block = std::move(block)](const std::shared_ptr<NSTimer>&) {
        if (block) {
            block();
        }
    };
}
}  // namespace

NSTimer::NSTimer(Date fireDate, double interval, bool repeats, Block block)
    : fireDate_(fireDate.secondsSince1970),
      interval_(repeats ? std::max(interval, kMinimumRepeatInterval) : std::max(interval, 0.0)),
      repeats_(repeats),
      block_(std::move(block)) {}

std::shared_ptr<NSTimer> NSTimer::timerWithFireDateIntervalRepeatsBlock(Date fireDate, double seconds, bool repeats,
                                                                        Block block) {
    return std::make_shared<NSTimer>(fireDate, seconds, repeats, std::move(block));
}

std::shared_ptr<NSTimer> NSTimer::timerWithTimeIntervalRepeatsBlock(double seconds, bool repeats, Block block) {
    double interval = repeats ? std::max(seconds, kMinimumRepeatInterval) : std::max(seconds, 0.0);
    return std::make_shared<NSTimer>(Date(PlatformClock::now() + interval), interval, repeats, std::move(block));
}

std::shared_ptr<NSTimer> NSTimer::timerWithTimeIntervalRepeatsBlock(double seconds, bool repeats,
                                                                    std::function<void()> block) {
    return timerWithTimeIntervalRepeatsBlock(seconds, repeats, wrap(std::move(block)));
}

std::shared_ptr<NSTimer> NSTimer::scheduledTimerWithTimeIntervalRepeatsBlock(double seconds, bool repeats,
                                                                             Block block) {
    auto timer = timerWithTimeIntervalRepeatsBlock(seconds, repeats, std::move(block));
    NSRunLoop::currentRunLoop()->addTimer(timer);
    return timer;
}

std::shared_ptr<NSTimer> NSTimer::scheduledTimerWithTimeIntervalRepeatsBlock(double seconds, bool repeats,
                                                                             std::function<void()> block) {
    return scheduledTimerWithTimeIntervalRepeatsBlock(seconds, repeats, wrap(std::move(block)));
}

void NSTimer::attach(const std::shared_ptr<NSRunLoop>& loop) {
    std::lock_guard lock(mutex_);
    runLoop_ = loop;
}

void NSTimer::invalidate() {
    // The exchange lets just one caller through, so the timer is taken off its loop once however
    // many threads invalidate it.
    if (!valid_.exchange(false, std::memory_order_acq_rel)) {
        return;
    }
    std::shared_ptr<NSRunLoop> loop;
    {
        std::lock_guard lock(mutex_);
        loop = runLoop_.lock();
    }
    if (loop) {
        loop->removeTimer(this);
    }
}

Date NSTimer::fireDate() const { return Date(fireDate_.load(std::memory_order_acquire)); }

void NSTimer::setFireDate(Date date) {
    // Stored before the wake-up, so that the woken loop finds the new date.
    fireDate_.store(date.secondsSince1970, std::memory_order_release);
    std::shared_ptr<NSRunLoop> loop;
    {
        std::lock_guard lock(mutex_);
        loop = runLoop_.lock();
    }
    if (loop) {
        loop->wakeUp();
    }
}

void NSTimer::fireFromRunLoop(double now) {
    auto self = shared_from_this();
    if (repeats_) {
        // The date moves on before the block runs, so a setFireDate() made inside the block is not
        // overwritten.
        double next = fireDate_.load(std::memory_order_acquire) + interval_;
        if (next <= now) {
            // Fire date 10, interval 5, now 27: next is 15, 12 / 5 rounds up to 3, and the result
            // is 30. The tiny addend matters when now is itself a multiple: at 25 the quotient 2
            // becomes 3, giving 30 and not 25.
            next += std::ceil((now - next) / interval_ + 1e-9) * interval_;
            // Rounding can still leave the date at or before now; one interval from now is then
            // used.
            if (next <= now) {
                next = now + interval_;
            }
        }
        fireDate_.store(next, std::memory_order_release);
    } else {
        invalidate();
    }
    if (block_) {
        Block block = block_;  // the block may invalidate the timer and drop its own copy
        block(self);
    }
}

void NSTimer::fire() {
    if (!isValid()) {
        return;
    }
    auto self = shared_from_this();
    // A one-shot timer is already invalid when its block runs, so isValid() is false inside it.
    if (!repeats_) {
        invalidate();
    }
    if (block_) {
        Block block = block_;
        block(self);
    }
}
