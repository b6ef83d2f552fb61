#pragma once
// A per-thread queue of notifications posted later through the default center:
// - PostWhenIdle: when the thread's run loop next finds nothing to do;
// - PostASAP: at the end of the run loop's current pass;
// - PostNow: at once (after coalescing).
// Coalescing (by name and/or sender, both by default) removes queued notifications that match the
// new one before it is queued, so any number of requests before the posting gives one posting.
// Notifications are posted only while the thread runs its run loop, as on the platform.

#include "Platform/Foundation/NSNotification.h"
#include "Platform/Foundation/NSRunLoop.h"

#include <deque>
#include <memory>
#include <mutex>

class NSNotificationCenter;

class NSNotificationQueue : public std::enable_shared_from_this<NSNotificationQueue> {
public:
    enum class PostingStyle { PostWhenIdle, PostASAP, PostNow };
    enum CoalesceMask : unsigned { NoCoalescing = 0, CoalescingOnName = 1, CoalescingOnSender = 2 };

    // The calling thread's queue, bound to its run loop and the default center.
    static std::shared_ptr<NSNotificationQueue> defaultQueue();

    void enqueueNotification(const NSNotification& notification, PostingStyle style,
                             unsigned coalesceMask = CoalescingOnName | CoalescingOnSender);
    void dequeueNotificationsMatching(const NSNotification& notification, unsigned coalesceMask);
    size_t pendingCount() const;

    NSNotificationQueue(std::shared_ptr<NSRunLoop> runLoop, NSNotificationCenter& center);
    ~NSNotificationQueue();
    NSNotificationQueue(const NSNotificationQueue&) = delete;
    NSNotificationQueue& operator=(const NSNotificationQueue&) = delete;

private:
    struct Pending {
        NSNotification notification;
        PostingStyle style;
    };
    void attach();
    void postPending(PostingStyle style);
    static bool matches(const NSNotification& a, const NSNotification& b, unsigned mask);

    std::weak_ptr<NSRunLoop> runLoop_;
    NSNotificationCenter& center_;
    mutable std::mutex mutex_;
    std::deque<Pending> pending_;
    NSRunLoop::ObserverToken idleToken_ = 0;
    NSRunLoop::ObserverToken passToken_ = 0;
};
