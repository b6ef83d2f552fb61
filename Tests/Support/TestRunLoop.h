#pragma once
// Run-loop helpers for tests: wait for a condition by running the calling thread's run loop (never
// by sleeping), and switch the platform clock to a manual one for the length of a scope.

#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/Foundation/PlatformClock.h"

#include <functional>

namespace HuxloTest {

// Runs the calling thread's run loop until `condition` holds or `timeoutSeconds` of real time
// have passed; returns the condition's last reading.
bool waitUntil(const std::function<bool()>& condition, double timeoutSeconds = 5.0);

// Runs the calling thread's run loop for `seconds` of real time, for checks that something does
// NOT happen within a short while (the loop keeps serving timers and blocks meanwhile).
void runFor(double seconds);

// Manual clock for a scope: starts at `start` seconds since 1970 and goes back to the system clock
// at the end of the scope. advance() moves it and fires what became due on this thread's loop.
class ManualClock {
public:
    explicit ManualClock(double start = 1.0e9) { PlatformClock::useManualClock(start); }
    ~ManualClock() { PlatformClock::useSystemClock(); }
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    void advance(double seconds) { PlatformClock::advance(seconds); }
    // Advances in `step` increments up to `seconds`, running the loop briefly after each step, so
    // that chains of timers (one scheduling the next) play out as they would in real time.
    void advanceInSteps(double seconds, double step);
    double now() const { return PlatformClock::now(); }
};

}  // namespace HuxloTest
