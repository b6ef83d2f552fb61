#pragma once
// Run-loop helpers for tests: wait for a condition by running the calling thread's run loop (never
// by sleeping), and switch the platform clock to a manual one for the length of a scope.

#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/Foundation/PlatformClock.h"

#include <functional>
#include <source_location>

namespace HuxloTest {

// The bound of a wait for work that takes real time (another thread, a child process, the
// emulator): generous, because a machine busy with other builds, or the sanitizers, can make
// what takes milliseconds on an idle one take many seconds. A wait that holds returns as soon as
// its condition does, so the bound costs nothing then.
inline constexpr double kGenerousWait = 60.0;

// Runs the calling thread's run loop until `condition` holds or `timeoutSeconds` of real time
// have passed; returns the condition's last reading. A wait of a second or more that runs out
// says where it was waiting (file and line of the caller) on the standard error.
bool waitUntil(const std::function<bool()>& condition, double timeoutSeconds = kGenerousWait,
               std::source_location where = std::source_location::current());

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
