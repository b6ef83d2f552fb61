#pragma once
// Delayed performs and performs on other threads.
//
// performAfterDelay schedules `fn` on the calling thread's run loop, `seconds` from now by
// PlatformClock, remembered under (target, selector name, argument). cancelPreviousPerformRequests
// on the same thread drops the pending requests whose target is the same object (identity),
// whose selector name is equal and whose argument is equal (JSON equality; null stands for none),
// as the platform's cancel does; the target-only form drops every request of the target.
// Requests live on their run loop: they fire only while that thread runs its loop.

#include "Platform/Foundation/NSTimer.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>

class NSThread;


std::shared_ptr<NSTimer> performAfterDelay(const void* target, const std::string& selectorName,
                                           const nlohmann::json& argument, double seconds, std::function<void()> fn);
// The same with no argument (null).
std::shared_ptr<NSTimer> performAfterDelay(const void* target, const std::string& selectorName, double seconds,
                                           std::function<void()> fn);
void cancelPreviousPerformRequests(const void* target, const std::string& selectorName, const nlohmann::json& argument);
void cancelPreviousPerformRequests(const void* target);

template <class T>
std::shared_ptr<NSTimer> performAfterDelay(const std::shared_ptr<T>& target, const std::string& selectorName,
                                           const nlohmann::json& argument, double seconds, std::function<void()> fn) {
    return performAfterDelay(static_cast<const void*>(target.get()), selectorName, argument, seconds, std::move(fn));
}
template <class T>
void cancelPreviousPerformRequests(const std::shared_ptr<T>& target, const std::string& selectorName,
                                   const nlohmann::json& argument) {
    cancelPreviousPerformRequests(static_cast<const void*>(target.get()), selectorName, argument);
}
template <class T>
void cancelPreviousPerformRequests(const std::shared_ptr<T>& target) {
    cancelPreviousPerformRequests(static_cast<const void*>(target.get()));
}

// A block run once on the calling thread's run loop after `seconds`; invalidate the timer to cancel.
std::shared_ptr<NSTimer> performBlockAfterDelay(double seconds, std::function<void()> fn);

// Runs `fn` on `thread`'s run loop. With waitUntilDone the caller blocks until it has run; when the
// caller is that thread it runs at once. Work for a finished thread is dropped (and not waited for).
void performOnThread(const std::shared_ptr<NSThread>& thread, std::function<void()> fn, bool waitUntilDone);
void performOnMainThread(std::function<void()> fn, bool waitUntilDone);
