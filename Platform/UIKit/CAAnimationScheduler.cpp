/*
 * Keeps a set of layers with animations and a single timer for the earliest known end. When the
 * timer fires, processDueAnimations has each layer finish what is due, runs the collected
 * callbacks, then looks through the remaining layers for the next end and sets the timer again.
 * The state has no lock.
 */
#include "Platform/UIKit/CAAnimationScheduler.h"

#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/Foundation/NSTimer.h"
#include "Platform/Foundation/PlatformClock.h"
#include "Platform/UIKit/CALayer.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

struct CAAnimationScheduler::Impl {
    // Not owned: a layer must be taken out through layerGone before it dies, since the passes
    // below dereference these pointers.
    std::set<CALayer*> layers;
    std::shared_ptr<NSTimer> timer;
    double timerEnd = INFINITY;
    bool processing = false;

    void schedule(double end) {
        if (std::isinf(end)) return;
        // A timer that fires no later is enough, because its pass looks for the next end itself.
        // With one set for 5.0, a request for 6.0 changes nothing and one for 4.0 replaces it.
        if (timer && timer->isValid() && timerEnd <= end) return;
        if (timer) timer->invalidate();
        timerEnd = end;
        double delay = std::max(0.0, end - PlatformClock::now());
        // Always on the main run loop: an animation started from another thread would otherwise
        // leave the one timer on a run loop that never runs, and no animation would end again.
        timer = NSTimer::timerWithTimeIntervalRepeatsBlock(
            delay, false, std::function<void()>([] { CAAnimationScheduler::shared().processDueAnimations(); }));
        NSRunLoop::mainRunLoop()->addTimer(timer);
    }
};

CAAnimationScheduler::CAAnimationScheduler() : impl_(std::make_unique<Impl>()) {}

CAAnimationScheduler& CAAnimationScheduler::shared() {
    static CAAnimationScheduler* s = new CAAnimationScheduler();
    return *s;
}

void CAAnimationScheduler::layerAddedAnimation(CALayer* layer, double endTime) {
    impl_->layers.insert(layer);
    // During a pass no timer is needed here: processDueAnimations ends by scanning every
    // registered layer.
    if (!impl_->processing) impl_->schedule(endTime);
}

void CAAnimationScheduler::layerGone(CALayer* layer) { impl_->layers.erase(layer); }

void CAAnimationScheduler::processDueAnimations() {
    if (impl_->processing) return;
    impl_->processing = true;
    double now = PlatformClock::now();
    std::vector<std::function<void()>> callbacks;
    // Works on a snapshot, as finishing one layer's animations may change the set; the count check
    // skips layers that have gone since.
    std::vector<CALayer*> layers(impl_->layers.begin(), impl_->layers.end());
    for (CALayer* l : layers) {
        if (!impl_->layers.count(l)) continue;
        l->finishAnimationsDueBy(now, callbacks);
    }
    // The flag and timer are cleared before the callbacks run, so a callback can add an animation
    // and get a timer for it at once.
    impl_->processing = false;
    if (impl_->timer) impl_->timer->invalidate();
    impl_->timer.reset();
    impl_->timerEnd = INFINITY;
    for (auto& cb : callbacks) cb();
    // Schedule the next end among what is still running (callbacks may have added more).
    double next = INFINITY;
    for (auto it = impl_->layers.begin(); it != impl_->layers.end();) {
        CALayer* l = *it;
        if (!l->hasAnimations()) {
            it = impl_->layers.erase(it);
            continue;
        }
        for (auto& key : l->animationKeys()) {
            auto a = l->animationForKey(key);
            // Animations kept after completion are left out: an end already past would give a
            // delay of 0 and set the timer off again and again.
            if (a && a->removedOnCompletion) next = std::min(next, a->endTime());
        }
        ++it;
    }
    impl_->schedule(next);
}

bool CAAnimationScheduler::hasRunningAnimations() const {
    for (CALayer* l : impl_->layers)
        if (l->hasAnimations()) return true;
    return false;
}

bool CAAnimationScheduler::hasAnimationShownIn(const CALayer& root) const {
    for (CALayer* l : impl_->layers)
        if (l->hasAnimations() && l->isShownIn(root)) return true;
    return false;
}

bool CAAnimationScheduler::hasEndingAnimations() const {
    for (CALayer* l : impl_->layers)
        for (auto& key : l->animationKeys()) {
            auto a = l->animationForKey(key);
            if (a && a->removedOnCompletion && !std::isinf(a->endTime())) return true;
        }
    return false;
}

void CAAnimationScheduler::reset() {
    if (impl_->timer) impl_->timer->invalidate();
    impl_->timer.reset();
    impl_->timerEnd = INFINITY;
    impl_->layers.clear();
}
