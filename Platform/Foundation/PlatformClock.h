#pragma once
// The one clock every timer, delayed call and Date::now() reads.
//
// In normal running it is the system's wall clock. Tests switch to a manual clock that stands still
// until they advance it; advancing wakes every run loop so that timers that became due fire, and
// fires the due timers of the calling thread's run loop before returning (when that loop is not
// already running further up the stack), so a 10 s timer is tested in milliseconds.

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
};
