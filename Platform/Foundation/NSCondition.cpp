/*
 * Waits on the lock itself, which the condition releases meanwhile and takes again before
 * returning.
 */
#include "Platform/Foundation/NSCondition.h"

#include <chrono>

void NSCondition::wait() { condition_.wait(mutex_); }

bool NSCondition::waitUntilDate(Date limit) { return waitForTimeInterval(limit.timeIntervalSinceNow()); }

bool NSCondition::waitForTimeInterval(double seconds) {
    // A limit already past returns at once, without releasing the lock.
    if (seconds <= 0) {
        return false;
    }
    return condition_.wait_for(mutex_, std::chrono::duration<double>(seconds)) == std::cv_status::no_timeout;
}
