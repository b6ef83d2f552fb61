#include "Platform/Foundation/PlatformClock.h"

#include "Platform/Foundation/NSRunLoop.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace {
std::atomic<bool> gManual{false};
std::atomic<double> gManualNow{0.0};

// The sleeps on the manual clock: their ends, and the wake-up of every change of the clock.
std::mutex gSleepMutex;
std::condition_variable gSleepWake;
std::multiset<double> gSleepEnds;

// Wakes the sleepers to look at the clock again. Taking the lock orders the change before their
// look, so no change is missed between a sleeper's look and its wait.
void wakeSleepers() {
    { std::lock_guard<std::mutex> guard(gSleepMutex); }
    gSleepWake.notify_all();
}
}  // namespace

double PlatformClock::now() {
    if (gManual.load(std::memory_order_acquire)) {
        return gManualNow.load(std::memory_order_acquire);
    }
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void PlatformClock::useManualClock(double start) {
    gManualNow.store(start, std::memory_order_release);
    gManual.store(true, std::memory_order_release);
    wakeSleepers();
    NSRunLoop::wakeAllRunLoops();
}

void PlatformClock::advance(double seconds) {
    if (gManual.load(std::memory_order_acquire) && seconds > 0) {
        double current = gManualNow.load(std::memory_order_acquire);
        while (!gManualNow.compare_exchange_weak(current, current + seconds, std::memory_order_acq_rel)) {
        }
        wakeSleepers();
    }
    NSRunLoop::wakeAllRunLoops();
    NSRunLoop::fireDueTimersOnCurrentThread();
}

void PlatformClock::useSystemClock() {
    gManual.store(false, std::memory_order_release);
    wakeSleepers();
    NSRunLoop::wakeAllRunLoops();
}

bool PlatformClock::isManual() { return gManual.load(std::memory_order_acquire); }

double PlatformClock::monotonicNow() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void PlatformClock::sleepFor(double seconds) {
    if (!(seconds > 0)) return;
    if (!isManual()) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        return;
    }
    std::unique_lock<std::mutex> lock(gSleepMutex);
    const double end = gManualNow.load(std::memory_order_acquire) + seconds;
    auto entry = gSleepEnds.insert(end);
    // Within a nanosecond counts as there: an advance by the remainder read from
    // sleepsRemaining() may land a rounding short of the end.
    gSleepWake.wait(lock, [end] { return !isManual() || gManualNow.load(std::memory_order_acquire) >= end - 1e-9; });
    gSleepEnds.erase(entry);
}

std::vector<double> PlatformClock::sleepsRemaining() {
    std::vector<double> remaining;
    if (!isManual()) return remaining;
    std::lock_guard<std::mutex> guard(gSleepMutex);
    const double current = gManualNow.load(std::memory_order_acquire);
    for (double end : gSleepEnds) remaining.push_back(end - current);
    return remaining;
}
