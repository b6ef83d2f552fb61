#pragma once
// Finishes layer animations when their end time comes: one timer on the main run loop for the
// earliest end, which reports each finished animation (completion with finished = true).

#include <memory>

class CALayer;

class CAAnimationScheduler {
public:
    static CAAnimationScheduler& shared();
    // A layer got an animation; the timer is set for its end when that is the earliest.
    void layerAddedAnimation(CALayer* layer, double endTime);
    void layerGone(CALayer* layer);
    // Finishes every animation due by now (called by the timer; tests may call it too).
    void processDueAnimations();
    bool hasRunningAnimations() const;
    // Whether a running animation can change what the tree under `root` shows: one on a layer of
    // that tree that no hidden or transparent layer covers (a spinner turning inside a hidden view
    // changes no pixel, so it needs no frame).
    bool hasAnimationShownIn(const CALayer& root) const;
    // Running animations that will end (ever-repeating ones, like a spinner's, left out).
    bool hasEndingAnimations() const;
    // Forgets every registered layer (tests start clean).
    void reset();

private:
    struct Impl;
    CAAnimationScheduler();
    std::unique_ptr<Impl> impl_;
};
