#include "Platform/Foundation/NSLock.h"

#include <chrono>

bool NSLock::lockBeforeDate(Date limit) {
    double seconds = limit.timeIntervalSinceNow();
    if (seconds <= 0) {
        return mutex_.try_lock();
    }
    return mutex_.try_lock_for(std::chrono::duration<double>(seconds));
}
