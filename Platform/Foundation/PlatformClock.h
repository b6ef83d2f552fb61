#pragma once
// The one clock every timer, delayed call and Date::now() reads.
//
// In normal running it is the system's wall clock. Tests switch to a manual clock that stands still
// until they advance it; advancing wakes every run loop so that timers that became due fire, and
// fires the due timers of the calling thread's run loop before returning (when that loop is not
// already running further up the stack), so a 10 s timer is tested in milliseconds.

#include <vector>

class PlatformClock {
public:
    // Seconds since 1970 (UTC).
    static double now();

    // Switches to a manual clock that reads `start` (seconds since 1970) until advanced.
    static void useManualClock(double start = 1.0e9);
    // Moves the manual clock forward by `seconds` (negative values are ignored), wakes every run
    // loop and fires what became due on the calling thread's run loop. Without a manual clock it
    // only wakes the run loops.
    static void advance(double seconds);
    // Back to the system clock; wakes every run loop so their waits are measured anew.
    static void useSystemClock();
    static bool isManual();

    // A monotonic reading in seconds, never affected by the manual clock: for timeouts of waits.
    static double monotonicNow();

    // Blocks the calling thread for `seconds` of this clock. On the system clock it sleeps; on the
    // manual clock it waits until the clock has been advanced past the sleep's end, or until the
    // system clock is back (a sleep never outlives the manual clock that began it).
    static void sleepFor(double seconds);
    // The sleeps under way on the manual clock, each as what is left of it, shortest first (empty
    // on the system clock): a test waits for a sleep to begin, then advances the clock by it.
    static std::vector<double> sleepsRemaining();
};
