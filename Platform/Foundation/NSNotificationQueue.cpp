/*
 * Holds notifications back and posts them through the center when the thread's run loop goes idle
 * or ends a pass. Enqueuing first removes pending matches, then either posts at once or stores the
 * notification and wakes the loop. Two run loop observers, installed by attach, later call
 * postPending to release what is due. The pending list has its own mutex, which is not held while
 * posting.
 */
#include "Platform/Foundation/NSNotificationQueue.h"

#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSThread.h"

#include <algorithm>

namespace {
thread_local std::shared_ptr<NSNotificationQueue> tDefaultQueue;
}

std::shared_ptr<NSNotificationQueue> NSNotificationQueue::defaultQueue() {
    if (NSThread::isMainThread()) {
        // Kept for the whole process, so it is there for code that runs during exit.
        static auto* mainQueue = [] {
            // Attaching is a separate step after construction because weak_from_this gives an
            // empty pointer until a shared_ptr owns the object.
            auto* queue = new std::shared_ptr<NSNotificationQueue>(std::make_shared<NSNotificationQueue>(
                NSRunLoop::mainRunLoop(), NSNotificationCenter::defaultCenter()));
            (*queue)->attach();
            return queue;
        }();
        return *mainQueue;
    }
    if (!tDefaultQueue) {
        tDefaultQueue = std::make_shared<NSNotificationQueue>(NSRunLoop::currentRunLoop(),
                                                              NSNotificationCenter::defaultCenter());
        tDefaultQueue->attach();
    }
    return tDefaultQueue;
}

NSNotificationQueue::NSNotificationQueue(std::shared_ptr<NSRunLoop> runLoop, NSNotificationCenter& center)
    : runLoop_(runLoop), center_(center) {}

NSNotificationQueue::~NSNotificationQueue() {
    // The loop is held weakly and may already be gone, in which case there is nothing to
    // unregister from.
    if (auto loop = runLoop_.lock()) {
        loop->removeObserver(idleToken_);
        loop->removeObserver(passToken_);
    }
}

void NSNotificationQueue::attach() {
    auto loop = runLoop_.lock();
    if (!loop) {
        return;
    }
    // The loop's callbacks hold the queue weakly; a strong pointer would keep it alive for as long
    // as the loop keeps its observers.
    std::weak_ptr<NSNotificationQueue> weak = weak_from_this();
    idleToken_ = loop->addObserver(NSRunLoop::Activity::BeforeWaiting, [weak] {
        if (auto self = weak.lock()) {
            self->postPending(PostingStyle::PostWhenIdle);
        }
    });
    passToken_ = loop->addObserver(NSRunLoop::Activity::AfterPass, [weak] {
        if (auto self = weak.lock()) {
            self->postPending(PostingStyle::PostASAP);
        }
    });
}

// Each bit set in the mask adds a condition. With mask 3 both name and sender must be equal; with
// mask 1 "A" from two senders still matches. The user info is not compared.
bool NSNotificationQueue::matches(const NSNotification& a, const NSNotification& b, unsigned mask) {
    if (mask == NoCoalescing) {
        return false;
    }
    if ((mask & CoalescingOnName) && a.name != b.name) {
        return false;
    }
    if ((mask & CoalescingOnSender) && a.object != b.object) {
        return false;
    }
    return true;
}

void NSNotificationQueue::dequeueNotificationsMatching(const NSNotification& notification, unsigned coalesceMask) {
    std::lock_guard lock(mutex_);
    std::erase_if(pending_, [&](const Pending& p) { return matches(p.notification, notification, coalesceMask); });
}

void NSNotificationQueue::enqueueNotification(const NSNotification& notification, PostingStyle style,
                                              unsigned coalesceMask) {
    // Done for every style, so PostNow also discards matching notifications still waiting. Three
    // "A" from one sender under the default mask leave one pending, with the last one's user info
    // and at the end of the list.
    dequeueNotificationsMatching(notification, coalesceMask);
    if (style == PostingStyle::PostNow) {
        center_.postNotification(notification);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(Pending{notification, style});
    }
    if (auto loop = runLoop_.lock()) {
        // A sleeping loop would otherwise not reach the observers that release the notification.
        loop->wakeUp();
    }
}

size_t NSNotificationQueue::pendingCount() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

void NSNotificationQueue::postPending(PostingStyle style) {
    // Due notifications are moved out first so that observers can enqueue again without
    // deadlocking; what they add waits for a later call.
    std::vector<NSNotification> due;
    {
        std::lock_guard lock(mutex_);
        for (auto it = pending_.begin(); it != pending_.end();) {
            // An idle moment also releases what was queued as soon as possible.
            if (it->style == style || style == PostingStyle::PostWhenIdle) {
                due.push_back(std::move(it->notification));
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& notification : due) {
        center_.postNotification(notification);
    }
}
