#include "Platform/Foundation/PlatformClock.h"

#include "Platform/Foundation/NSRunLoop.h"

#include <atomic>
#include <chrono>

namespace {
std::atomic<bool> gManual{false};
std::atomic<double> gManualNow{0.0};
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
    NSRunLoop::wakeAllRunLoops();
}

void PlatformClock::advance(double seconds) {
    if (gManual.load(std::memory_order_acquire) && seconds > 0) {
        double current = gManualNow.load(std::memory_order_acquire);
        while (!gManualNow.compare_exchange_weak(current, current + seconds, std::memory_order_acq_rel)) {
        }
    }
    NSRunLoop::wakeAllRunLoops();
    NSRunLoop::fireDueTimersOnCurrentThread();
}

void PlatformClock::useSystemClock() {
    gManual.store(false, std::memory_order_release);
    NSRunLoop::wakeAllRunLoops();
}

bool PlatformClock::isManual() { return gManual.load(std::memory_order_acquire); }

double PlatformClock::monotonicNow() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
