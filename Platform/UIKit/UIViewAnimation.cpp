// Block animations of views: the open animation context turns property changes into layer
// animations, and a group per block counts them so the completion runs once, with whether all of
// them ran to their end.

#include "Platform/Foundation/NSTimer.h"
#include "Platform/UIKit/UIView.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace {

// Tally shared by one block's animations. Each didStop handler holds a shared pointer to it, so it
// outlives the context that made it. pending counts animations still to stop, finished turns false
// once one was cut short, and committed says the block is closed and no more will be added.
struct AnimationGroup {
    int pending = 0;
    bool finished = true;
    bool committed = false;
    bool fired = false;
    UIView::Completion completion;

    // Setting fired before the call makes a second call, even one from inside the completion,
    // return at once. The completion is moved to a local, so what it captured is let go when the
    // call returns.
    void fire() {
        if (fired) return;
        fired = true;
        if (completion) {
            auto c = std::move(completion);
            c(finished);
        }
    }
    void done(bool f) {
        finished = finished && f;
        // An animation can stop while its block is still open, so a count of zero means nothing
        // until committed is set. finishContext covers the case where the count is already zero at
        // the close.
        if (--pending <= 0 && committed) fire();
    }
};

// One property change made inside a key-frame block. start and duration are fractions of the whole
// block, not seconds. The shared pointer keeps the layer alive until finishContext uses it.
struct KeyframeRecord {
    std::shared_ptr<CALayer> layer;
    std::string key;
    CAValue from, to;
    double start, duration;
};

// Settings of one open block. animateLayerKey reads them at each property change, so a setter
// called midway through a begin/commit block affects the changes after it.
struct AnimationContext {
    double duration = 0.2;
    double delay = 0;
    unsigned options = 0;
    // Set for springs; when null, the curve comes from the options.
    std::shared_ptr<CAMediaTimingFunction> timing;
    std::shared_ptr<AnimationGroup> group;
    bool keyframes = false;
    bool discrete = false;
    // With these defaults, a change made directly in a key-frame block, outside addKeyframe, spans
    // the whole duration.
    double kfStart = 0, kfDuration = 1;
    // Shared, because runInContext copies the context: each copy has to append to the same list.
    std::shared_ptr<std::vector<KeyframeRecord>> records;
    bool oldStyle = false;
};

// Open blocks, innermost last, one stack per thread. Only the last entry receives changes. A push
// can move the entries, so references into it must not be kept across code that may open a block.
thread_local std::vector<AnimationContext> gStack;
// Depth count: animations are recorded only while it is zero or less.
thread_local int gDisabled = 0;

// A zero-interval timer that fires once, so fn runs from the run loop after the caller has
// returned, not inside the animate call.
void callSoon(std::function<void()> fn) {
    NSTimer::scheduledTimerWithTimeIntervalRepeatsBlock(0, false, std::function<void()>(std::move(fn)));
}

// The curve sits in bits 16 to 19, where setAnimationCurve also writes it: options of 0x30000 give
// 3, linear. Zero and unlisted values give ease in, ease out.
std::shared_ptr<CAMediaTimingFunction> timingForOptions(unsigned options) {
    switch ((options >> 16) & 0xF) {
    case 1: return CAMediaTimingFunction::functionWithName(kCAMediaTimingFunctionEaseIn);
    case 2: return CAMediaTimingFunction::functionWithName(kCAMediaTimingFunctionEaseOut);
    case 3: return CAMediaTimingFunction::functionWithName(kCAMediaTimingFunctionLinear);
    default: return CAMediaTimingFunction::functionWithName(kCAMediaTimingFunctionEaseInEaseOut);
    }
}

void applyCommon(CAAnimation& a, const AnimationContext& ctx) {
    a.duration = ctx.duration;
    a.beginTime = CACurrentMediaTime() + ctx.delay;
    // The layer's own value is already the new one, so during a delay the start value has to be
    // shown, or the view would jump to its end state and then back.
    a.fillBackwards = ctx.delay > 0;
    // HUGE_VAL is infinity: the animation repeats until it is removed.
    if (ctx.options & UIViewAnimationOptionRepeat) a.repeatCount = HUGE_VAL;
    a.autoreverses = ctx.options & UIViewAnimationOptionAutoreverse;
}

// Closes a block already taken off the stack. Basic animations were added as the changes happened;
// key-frame changes were only recorded and become animations here. ctx is the caller's copy, so
// completions run by the adds may open blocks without moving it.
void finishContext(AnimationContext& ctx) {
    if (ctx.keyframes && ctx.records) {
        // One key-frame animation per layer and key, from the records in start order.
        std::map<std::pair<CALayer*, std::string>, std::vector<KeyframeRecord>> byKey;
        // The map sorts by layer address, so this list keeps the order in which the keys were
        // first changed.
        std::vector<std::pair<CALayer*, std::string>> order;
        for (auto& r : *ctx.records) {
            auto k = std::make_pair(r.layer.get(), r.key);
            if (!byKey.count(k)) order.push_back(k);
            byKey[k].push_back(r);
        }
        for (auto& k : order) {
            auto& recs = byKey[k];
            // Stable, so changes with the same start stay in the order they were made.
            std::stable_sort(recs.begin(), recs.end(), [](auto& x, auto& y) { return x.start < y.start; });
            auto a = CAKeyframeAnimation::animationWithKeyPath(k.second);
            // Builds the value track. For 0 to 1 at start 0.25 lasting 0.25, then 1 to 0 at 0.75
            // lasting 0.25, the values are 0, 0, 1, 1, 0 at times 0, 0.25, 0.5, 0.75, 1. Repeated
            // values hold the property still through the gaps.
            CAValue last = recs.front().from;
            double t = 0;
            a->values.push_back(last);
            a->keyTimes.push_back(0);
            for (auto& r : recs) {
                // Key times must not run backwards, so a record that overlaps the one before
                // starts where that ended: 0.2 becomes 0.5 if the last ended at 0.5. Since t never
                // passes 1, the clamp's bounds stay in order.
                double s = std::clamp(r.start, t, 1.0);
                if (s > t) {
                    a->values.push_back(last);
                    a->keyTimes.push_back(s);
                }
                double e = std::clamp(r.start + r.duration, s, 1.0);
                a->values.push_back(r.to);
                a->keyTimes.push_back(e);
                last = r.to;
                t = e;
            }
            // Holds the last value to the end when the records stop early.
            if (t < 1) {
                a->values.push_back(last);
                a->keyTimes.push_back(1);
            }
            if (ctx.discrete) a->calculationMode = kCAAnimationDiscrete;
            applyCommon(*a, ctx);
            auto group = ctx.group;
            group->pending++;
            a->didStop = [group](bool f) { group->done(f); };
            recs.front().layer->addAnimationForKey(a, k.second);
            recs.front().layer->setAnimationAllowsInteraction(
                k.second, ctx.options & UIViewKeyframeAnimationOptionAllowUserInteraction);
        }
    }
    auto group = ctx.group;
    group->committed = true;
    // A block that animated nothing still completes, on the next turn of the run loop.
    if (group->pending <= 0) callSoon([group] { group->fire(); });
}

// Runs the block with ctx on top of the stack, then closes it. The entry is read back because the
// block may have changed it through the setters, and popped before finishContext so that nothing
// run from there records into a closed block. Any begin inside the block needs its commit there
// too.
void runInContext(AnimationContext ctx, const std::function<void()>& animations) {
    gStack.push_back(ctx);
    if (animations) animations();
    AnimationContext done = gStack.back();
    gStack.pop_back();
    finishContext(done);
}

}  // namespace

// Called with the old and new value when a property changes. With no open block, or with
// animations disabled, it does nothing and the change simply shows at once.
void UIView::animateLayerKey(const std::string& key, const CAValue& from, const CAValue& to) {
    if (gStack.empty() || gDisabled > 0) return;
    AnimationContext& ctx = gStack.back();
    // A block without duration adds nothing here, so its completion comes from the empty-block
    // path in finishContext.
    if (ctx.duration <= 0 && !ctx.keyframes) return;
    auto l = layer();
    if (ctx.keyframes) {
        // Keep the first "from" of the block for this key: later changes start where it left.
        ctx.records->push_back({l, key, from, to, ctx.kfStart, ctx.kfDuration});
        return;
    }
    auto a = CABasicAnimation::animationWithKeyPath(key);
    CAValue start = from;
    if ((ctx.options & UIViewAnimationOptionBeginFromCurrentState) && l->animationForKey(key)) {
        // from is the model value, which may be ahead of the screen. If alpha is fading from 0 to
        // 1 and shows 0.4, a new fade to 0 starts at 0.4 rather than 1.
        if (auto shown = l->presentationLayer()->valueForKeyPath(key)) start = *shown;
    }
    a->fromValue = start;
    a->toValue = to;
    a->timingFunction = ctx.timing ? ctx.timing : timingForOptions(ctx.options);
    applyCommon(*a, ctx);
    auto group = ctx.group;
    const bool allowsInteraction = ctx.options & UIViewAnimationOptionAllowUserInteraction;
    // Counted before the add, so a stop reported from inside the add finds this animation in the
    // total.
    group->pending++;
    a->didStop = [group](bool f) { group->done(f); };
    // Adding may replace a running animation of the key, whose block's completion then runs at
    // once and may open blocks of its own: the context stack can move, so `ctx` is not read again.
    l->addAnimationForKey(a, key);
    l->setAnimationAllowsInteraction(key, allowsInteraction);
}

void UIView::animateWithDurationAnimations(double duration, const std::function<void()>& animations) {
    animateWithDurationDelayOptionsAnimationsCompletion(duration, 0, UIViewAnimationOptionNone, animations, nullptr);
}

void UIView::animateWithDurationAnimationsCompletion(double duration, const std::function<void()>& animations,
                                                     Completion completion) {
    animateWithDurationDelayOptionsAnimationsCompletion(duration, 0, UIViewAnimationOptionNone, animations,
                                                        std::move(completion));
}

void UIView::animateWithDurationDelayOptionsAnimationsCompletion(double duration, double delay,
                                                                 UIViewAnimationOptions options,
                                                                 const std::function<void()>& animations,
                                                                 Completion completion) {
    AnimationContext ctx;
    ctx.duration = duration;
    ctx.delay = delay;
    ctx.options = options;
    ctx.group = std::make_shared<AnimationGroup>();
    ctx.group->completion = std::move(completion);
    runInContext(std::move(ctx), animations);
}

void UIView::animateWithDurationDelayUsingSpringWithDampingInitialSpringVelocityOptionsAnimationsCompletion(
    double duration, double delay, double damping, double velocity, UIViewAnimationOptions options,
    const std::function<void()>& animations, Completion completion) {
    AnimationContext ctx;
    ctx.duration = duration;
    ctx.delay = delay;
    ctx.options = options;
    // Takes precedence over any curve given in options.
    ctx.timing = CAMediaTimingFunction::springWithDampingVelocity(damping, velocity);
    ctx.group = std::make_shared<AnimationGroup>();
    ctx.group->completion = std::move(completion);
    runInContext(std::move(ctx), animations);
}

void UIView::animateKeyframesWithDurationDelayOptionsAnimationsCompletion(double duration, double delay,
                                                                          unsigned keyframeOptions,
                                                                          const std::function<void()>& animations,
                                                                          Completion completion) {
    AnimationContext ctx;
    ctx.duration = duration;
    ctx.delay = delay;
    // Only the low eight bits go on to applyCommon; the calculation mode is read from the full
    // mask below.
    ctx.options = keyframeOptions & 0xFF;
    ctx.keyframes = true;
    ctx.discrete = (keyframeOptions & UIViewKeyframeAnimationOptionCalculationModeDiscrete) != 0;
    ctx.records = std::make_shared<std::vector<KeyframeRecord>>();
    ctx.group = std::make_shared<AnimationGroup>();
    ctx.group->completion = std::move(completion);
    // Without a duration there is no track to build: the changes apply directly and the completion
    // gets true on a later turn of the run loop.
    if (duration <= 0) {
        performWithoutAnimation(animations);
        auto group = ctx.group;
        group->committed = true;
        callSoon([group] { group->fire(); });
        return;
    }
    runInContext(std::move(ctx), animations);
}

// Sets the span that animateLayerKey stores with each change made by the block. Nested calls do
// not scale: start and duration always refer to the whole key-frame block. Outside such a block
// the changes just run, under whatever context is open.
void UIView::addKeyframeWithRelativeStartTimeRelativeDurationAnimations(double start, double duration,
                                                                       const std::function<void()>& animations) {
    if (gStack.empty() || !gStack.back().keyframes) {
        if (animations) animations();
        return;
    }
    AnimationContext& outer = gStack.back();
    double oldStart = outer.kfStart, oldDuration = outer.kfDuration;
    outer.kfStart = start;
    outer.kfDuration = duration;
    if (animations) animations();
    // Looked up again, since blocks opened by the animations may have moved the stack and left
    // outer dangling.
    gStack.back().kfStart = oldStart;
    gStack.back().kfDuration = oldDuration;
}

// Applies the changes unanimated, then fades the view in from opacity 0 if a transition is asked
// for in bits 20 to 22. Every transition kind gives this same fade. The completion follows the
// fade, or comes on a later turn with true when there is none.
void UIView::transitionWithViewDurationOptionsAnimationsCompletion(const std::shared_ptr<UIView>& view,
                                                                   double duration, UIViewAnimationOptions options,
                                                                   const std::function<void()>& animations,
                                                                   Completion completion) {
    performWithoutAnimation(animations);
    if (view && duration > 0 && (options & (7u << 20))) {
        // The new content fades in over the old place.
        animateWithDurationDelayOptionsAnimationsCompletion(duration, 0, options, nullptr, nullptr);
        auto a = CABasicAnimation::animationWithKeyPath("opacity");
        a->fromValue = 0.0;
        a->duration = duration;
        a->didStop = [completion](bool f) {
            if (completion) completion(f);
        };
        // Stored under its own key, so it does not replace an animation held under "opacity".
        view->layer()->addAnimationForKey(a, "transition");
        return;
    }
    if (completion) callSoon([completion] { completion(true); });
}

// A count rather than a flag, so nested calls keep animations off until the outermost returns.
void UIView::performWithoutAnimation(const std::function<void()>& changes) {
    ++gDisabled;
    if (changes) changes();
    --gDisabled;
}

void UIView::setAnimationsEnabled(bool enabled) { gDisabled = enabled ? 0 : 1 << 20; }
bool UIView::areAnimationsEnabled() { return gDisabled == 0; }

// Leaves a context open until commitAnimations, so each begin needs one commit on the same thread.
// The setters below act on the innermost open block and do nothing when there is none.
void UIView::beginAnimationsContext(const std::string&) {
    AnimationContext ctx;
    ctx.oldStyle = true;
    ctx.group = std::make_shared<AnimationGroup>();
    gStack.push_back(std::move(ctx));
}

void UIView::setAnimationDuration(double d) {
    if (!gStack.empty()) gStack.back().duration = d;
}
void UIView::setAnimationDelay(double d) {
    if (!gStack.empty()) gStack.back().delay = d;
}
void UIView::setAnimationCurve(UIViewAnimationCurve c) {
    // Clears the four curve bits before writing the new ones, leaving the other options alone:
    // curve 2 becomes 0x20000.
    if (!gStack.empty()) gStack.back().options = (gStack.back().options & ~(0xFu << 16)) | (unsigned(c) << 16);
}
void UIView::setAnimationBeginsFromCurrentState(bool b) {
    if (gStack.empty()) return;
    if (b) gStack.back().options |= UIViewAnimationOptionBeginFromCurrentState;
    else gStack.back().options &= ~unsigned(UIViewAnimationOptionBeginFromCurrentState);
}
void UIView::setAnimationDidStop(std::function<void(bool)> didStop) {
    if (!gStack.empty()) gStack.back().group->completion = std::move(didStop);
}

// Pops before finishing, as runInContext does, so the enclosing block is on top again when
// callbacks run.
void UIView::commitAnimations() {
    if (gStack.empty()) return;
    AnimationContext ctx = gStack.back();
    gStack.pop_back();
    finishContext(ctx);
}
