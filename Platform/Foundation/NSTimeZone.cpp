/*
 * Answers which time zone the process uses and how far it lies from UTC, with ICU doing the
 * arithmetic. A name set by the caller wins over the host's, and both are read under one mutex.
 * Each set also raises a counter, so a holder of zone-dependent results can compare counters to
 * see that they are stale.
 */
#include "Platform/Foundation/NSTimeZone.h"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace {

std::mutex& zoneMutex() {
    // Never destroyed: threads still running at exit may ask.
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::string& overrideName() {
    static auto* name = new std::string;
    return *name;
}

std::atomic<std::uint64_t>& zoneGeneration() {
    static std::atomic<std::uint64_t> generation{1};
    return generation;
}

std::string hostZoneName() {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    icu::UnicodeString id;
    zone->getID(id);
    std::string name;
    id.toUTF8String(name);
    if (name.empty() || name == "Etc/Unknown") {
        return "UTC";
    }
    return name;
}

}  // namespace

std::string NSTimeZone::defaultTimeZoneName() {
    std::lock_guard<std::mutex> lock(zoneMutex());
    if (!overrideName().empty()) {
        return overrideName();
    }
    // Detected once, under the lock, then kept: a later change of the host's setting is not
    // noticed.
    static const auto* host = new std::string(hostZoneName());
    return *host;
}

void NSTimeZone::setDefaultTimeZoneName(const std::string& name) {
    {
        std::lock_guard<std::mutex> lock(zoneMutex());
        overrideName() = name;
    }
    zoneGeneration().fetch_add(1);
}

int NSTimeZone::secondsFromGMTForTimeInterval(double secondsSince1970) {
    std::unique_ptr<icu::TimeZone> zone(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(defaultTimeZoneName())));
    int32_t raw = 0;
    int32_t dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    // ICU counts in milliseconds, and false marks the time as UTC, not local. Summer in Rome gives
    // raw 3600000 and dst 3600000, so 7200.
    zone->getOffset(secondsSince1970 * 1000.0, false, raw, dst, status);
    if (U_FAILURE(status)) {
        return 0;
    }
    return (raw + dst) / 1000;
}

std::uint64_t NSTimeZone::generation() { return zoneGeneration().load(); }
