#include "Tests/Support/TestRunLoop.h"

#include <algorithm>
#include <cstdio>

namespace HuxloTest {

bool waitUntil(const std::function<bool()>& condition, double timeoutSeconds, std::source_location where) {
    if (NSRunLoop::runUntil(condition, timeoutSeconds)) return true;
    // Shorter waits are looks between the steps of a manual clock, expected to run out.
    if (timeoutSeconds < 1.0) return false;
    std::fprintf(stderr, "waitUntil: the condition awaited at %s:%u did not hold within %.2f s\n", where.file_name(),
                 static_cast<unsigned>(where.line()), timeoutSeconds);
    return false;
}

void runFor(double seconds) {
    double deadline = PlatformClock::monotonicNow() + seconds;
    NSRunLoop::runUntil([deadline] { return PlatformClock::monotonicNow() >= deadline; }, seconds + 1.0);
}

void ManualClock::advanceInSteps(double seconds, double step) {
    if (step <= 0) {
        advance(seconds);
        return;
    }
    double remaining = seconds;
    while (remaining > 1e-12) {
        double delta = std::min(step, remaining);
        advance(delta);
        remaining -= delta;
        // Let a timer's follow-up (a block it queued, a timer it added) be picked up at this time.
        NSRunLoop::currentRunLoop()->runOnce(0);
    }
}

}  // namespace HuxloTest
