#pragma once
// A timer that fires on the run loop it was added to, at fire dates read from PlatformClock.
// A repeating timer that fell behind (the clock jumped) fires once and moves its next fire date to
// the first multiple of its interval after now, as the platform's timers do.

#include "Platform/Foundation/Date.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class NSRunLoop;

class NSTimer : public std::enable_shared_from_this<NSTimer> {
public:
    using Block = std::function<void(const std::shared_ptr<NSTimer>&)>;

    // A timer not yet on any run loop; add it with NSRunLoop::addTimer.
    static std::shared_ptr<NSTimer> timerWithTimeIntervalRepeatsBlock(double seconds, bool repeats, Block block);
    static std::shared_ptr<NSTimer> timerWithTimeIntervalRepeatsBlock(double seconds, bool repeats,
                                                                      std::function<void()> block);
    static std::shared_ptr<NSTimer> timerWithFireDateIntervalRepeatsBlock(Date fireDate, double seconds,
                                                                          bool repeats, Block block);
    // A timer added to the calling thread's run loop.
    static std::shared_ptr<NSTimer> scheduledTimerWithTimeIntervalRepeatsBlock(double seconds, bool repeats,
                                                                               Block block);
    static std::shared_ptr<NSTimer> scheduledTimerWithTimeIntervalRepeatsBlock(double seconds, bool repeats,
                                                                               std::function<void()> block);

    NSTimer(Date fireDate, double interval, bool repeats, Block block);
    NSTimer(const NSTimer&) = delete;
    NSTimer& operator=(const NSTimer&) = delete;

    // Stops the timer for good and removes it from its run loop. Safe from any thread; a timer
    // invalidated while its run loop is about to fire it does not fire.
    void invalidate();
    bool isValid() const { return valid_.load(std::memory_order_acquire); }

    Date fireDate() const;
    // Moves the next firing (used to restart a wait without making a new timer).
    void setFireDate(Date date);
    double timeInterval() const { return interval_; }
    bool repeats() const { return repeats_; }

    // Fires now, outside the schedule; a non-repeating timer is invalidated afterwards.
    void fire();

    nlohmann::json userInfo;

private:
    friend class NSRunLoop;

    // Called by the run loop when the fire date has come: moves a repeating timer's fire date on
    // (or invalidates a one-shot one) before running its block.
    void fireFromRunLoop(double now);
    void attach(const std::shared_ptr<NSRunLoop>& loop);

    mutable std::mutex mutex_;
    std::atomic<double> fireDate_;
    double interval_;
    bool repeats_;
    std::atomic<bool> valid_{true};
    Block block_;
    std::weak_ptr<NSRunLoop> runLoop_;
};
