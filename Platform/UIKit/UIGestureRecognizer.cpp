/*
 * Runs the state machine shared by the gesture recognisers. Subclasses ask for a state through
 * setState, which checks the delegate, the view, active peers and failure requirements, and then
 * refuses, parks the request in pendingState_ or calls transition. transition makes the change,
 * fails the recognisers it excludes, wakes those that waited and runs the actions. When a required
 * recogniser fails, requiredDidFinish sends the parked state through setState again. A finished
 * recogniser accepts no new state except possible until reset, which waits until its touches are
 * gone.
 */
#include "Platform/UIKit/UIGestureRecognizer.h"

#include "Platform/Foundation/NSTimer.h"
#include "Platform/UIKit/UITouch.h"
#include "Platform/UIKit/UIView.h"
#include "Platform/UIKit/UIWindow.h"

#include <algorithm>

UIGestureRecognizer::UIGestureRecognizer(Action action) {
    if (action) targets_.push_back({nullptr, std::move(action)});
}

UIGestureRecognizer::~UIGestureRecognizer() {
    if (timer_) timer_->invalidate();
}

void UIGestureRecognizer::addTargetAction(const void* target, Action action) {
    if (action) targets_.push_back({target, std::move(action)});
}

void UIGestureRecognizer::removeTarget(const void* target) {
    if (!target) {
        targets_.clear();
        return;
    }
    targets_.erase(std::remove_if(targets_.begin(), targets_.end(), [&](auto& t) { return t.target == target; }),
                   targets_.end());
}

std::shared_ptr<UIView> UIGestureRecognizer::view() const { return viewRef_.lock(); }

void UIGestureRecognizer::setView(UIView* view) {
    view_ = view;
    viewRef_ = view ? view->sharedAs<UIView>() : std::shared_ptr<UIView>();
    // Drops touches, timer and parked state, so nothing from the old view carries over to the new
    // one.
    reset();
}

void UIGestureRecognizer::setEnabled(bool e) {
    if (enabled_ == e) return;
    enabled_ = e;
    if (!e) {
        // A gesture under way is cancelled through transition so its actions hear of the end; one
        // still possible is reset silently.
        if (state_ == UIGestureRecognizerStateBegan || state_ == UIGestureRecognizerStateChanged)
            transition(UIGestureRecognizerStateCancelled);
        reset();
    }
}

// Records the link on both sides: requiredNow reads requiredToFail_, while transition notifies
// dependents_. Both are weak, so neither recogniser keeps the other alive. Requiring itself is
// ignored, since it could then never begin.
void UIGestureRecognizer::requireGestureRecognizerToFail(const std::shared_ptr<UIGestureRecognizer>& other) {
    if (!other || other.get() == this) return;
    requiredToFail_.push_back(other);
    other->dependents_.push_back(weak_from_this());
}

void UIGestureRecognizer::setPeers(std::vector<std::weak_ptr<UIGestureRecognizer>> peers) { peers_ = std::move(peers); }

void UIGestureRecognizer::beginTracking(const std::shared_ptr<UITouch>& t) {
    if (!tracks(t.get())) touches_.push_back(t);
}

void UIGestureRecognizer::stopTracking(const std::shared_ptr<UITouch>& t) {
    auto it = std::find(touches_.begin(), touches_.end(), t);
    if (it == touches_.end()) return;
    // Saved before the touch goes, so locationInView still answers once the last finger has
    // lifted: a single touch at (10, 20) leaves (10, 20).
    lastLocation_ = centroid();
    touches_.erase(it);
}

bool UIGestureRecognizer::tracks(const UITouch* t) const {
    return std::any_of(touches_.begin(), touches_.end(), [&](auto& x) { return x.get() == t; });
}

void UIGestureRecognizer::ignoreTouchForEvent(const std::shared_ptr<UITouch>& touch, UIEvent*) { stopTracking(touch); }

CGPoint UIGestureRecognizer::centroid() const {
    if (touches_.empty()) return lastLocation_;
    double x = 0, y = 0;
    for (auto& t : touches_) {
        x += t->location_.x;
        y += t->location_.y;
    }
    return {x / double(touches_.size()), y / double(touches_.size())};
}

CGPoint UIGestureRecognizer::locationInView(const UIView* view) const {
    CGPoint p = centroid();
    if (!view) return p;
    std::shared_ptr<UIWindow> w;
    if (!touches_.empty()) w = touches_.front()->window();
    // After the last touch has gone, the window comes from the recogniser's own view instead.
    if (!w) {
        if (auto v = this->view()) w = v->window();
    }
    return view->convertPointFromView(p, w.get());
}

CGPoint UIGestureRecognizer::locationOfTouchInView(size_t index, const UIView* view) const {
    if (index >= touches_.size()) return CGPointZero;
    return touches_[index]->locationInView(view);
}

void UIGestureRecognizer::touchesBegan(const UITouchSet&, UIEvent*) {}
void UIGestureRecognizer::touchesMoved(const UITouchSet&, UIEvent*) {}
void UIGestureRecognizer::touchesEnded(const UITouchSet&, UIEvent*) {}
// A gesture that had begun ends as cancelled and runs its actions; one that had not begun fails
// without running them.
void UIGestureRecognizer::touchesCancelled(const UITouchSet&, UIEvent*) {
    if (state_ == UIGestureRecognizerStateBegan || state_ == UIGestureRecognizerStateChanged)
        setState(UIGestureRecognizerStateCancelled);
    else if (state_ == UIGestureRecognizerStatePossible)
        setState(UIGestureRecognizerStateFailed);
}

// Sets the state directly, so no action runs and no other recogniser is told.
void UIGestureRecognizer::reset() {
    state_ = UIGestureRecognizerStatePossible;
    pendingState_.reset();
    touches_.clear();
    stopTimer();
}

void UIGestureRecognizer::resetIfFinished() {
    if (isTerminal() && touches_.empty()) reset();
}

// A timer with no touches means the recogniser is between touches, as between two taps. One with a
// parked state has done its own part and is left to wait for the others.
void UIGestureRecognizer::abandonIfWaiting() {
    if (state_ == UIGestureRecognizerStatePossible && touches_.empty() && timer_ && !pendingState_)
        transition(UIGestureRecognizerStateFailed);
}

void UIGestureRecognizer::startTimer(double seconds, std::function<void()> fn) {
    stopTimer();
    // A weak reference, so a running timer does not keep the recogniser alive.
    std::weak_ptr<UIGestureRecognizer> weak = weak_from_this();
    timer_ = NSTimer::scheduledTimerWithTimeIntervalRepeatsBlock(seconds, false, std::function<void()>([weak, fn] {
        if (auto self = weak.lock()) {
            // Cleared before fn runs, so a new timer started by fn is not thrown away afterwards.
            self->timer_.reset();
            fn();
        }
    }));
}

void UIGestureRecognizer::stopTimer() {
    if (timer_) timer_->invalidate();
    timer_.reset();
}

// One delegate's consent is enough; without any, the two exclude each other.
bool UIGestureRecognizer::mayRunTogetherWith(UIGestureRecognizer& other) {
    if (auto d = delegate(); d && d->gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(*this, other))
        return true;
    if (auto d = other.delegate(); d && d->gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(other, *this))
        return true;
    return false;
}

void UIGestureRecognizer::setState(UIGestureRecognizerState s) {
    if (s == UIGestureRecognizerStatePossible) {
        state_ = s;
        return;
    }
    // An ended, cancelled or failed recogniser ignores late requests until it is back at possible.
    if (isTerminal()) return;
    bool starting = state_ == UIGestureRecognizerStatePossible &&
                    (s == UIGestureRecognizerStateBegan || s == UIGestureRecognizerStateEnded);
    if (starting) {
        if (pendingState_) {
            // Still waiting for another recogniser to fail; remember how far this one got.
            if (s == UIGestureRecognizerStateEnded) pendingState_ = s;
            return;
        }
        if (!enabled_) return transition(UIGestureRecognizerStateFailed);
        if (auto d = delegate(); d && !d->gestureRecognizerShouldBegin(*this))
            return transition(UIGestureRecognizerStateFailed);
        if (auto v = view(); v && !v->gestureRecognizerShouldBegin(*this))
            return transition(UIGestureRecognizerStateFailed);
        for (auto& w : peers_) {
            auto peer = w.lock();
            if (!peer || peer.get() == this) continue;
            bool active = peer->state_ == UIGestureRecognizerStateBegan || peer->state_ == UIGestureRecognizerStateChanged;
            // The active peer wins only if neither delegate allows both and both recognisers
            // accept the exclusion.
            if (active && !mayRunTogetherWith(*peer) && peer->canPreventGestureRecognizer(*this) &&
                canBePreventedByGestureRecognizer(*peer))
                return transition(UIGestureRecognizerStateFailed);
        }
        bool waiting = false;
        // A failed recogniser meets the requirement, and a possible one that may still recognise
        // makes this one wait. Any other state means the required one has recognised, so this one
        // fails.
        for (auto& other : requiredNow()) {
            if (other->state_ == UIGestureRecognizerStateFailed) continue;
            if (other->state_ == UIGestureRecognizerStatePossible) {
                // A required recogniser that is not watching any touch cannot recognise any more.
                if (other->touches_.empty() && !other->timer_ && !other->pendingState_) continue;
                waiting = true;
                continue;
            }
            return transition(UIGestureRecognizerStateFailed);
        }
        if (waiting) {
            pendingState_ = s;
            return;
        }
        return transition(s);
    }
    // Failing and cancelling are let through even while a start is parked, and transition then
    // discards it. Other updates are dropped until the wait is over.
    if (s == UIGestureRecognizerStateFailed || s == UIGestureRecognizerStateCancelled) return transition(s);
    if (pendingState_) return;
    if (state_ == UIGestureRecognizerStateBegan || state_ == UIGestureRecognizerStateChanged) {
        if (s == UIGestureRecognizerStateChanged || s == UIGestureRecognizerStateEnded) transition(s);
    }
}

// The state changes before anyone is told, because the recognisers called from here read it to
// decide their own. self keeps this one alive if a callback releases its last owner.
void UIGestureRecognizer::transition(UIGestureRecognizerState s) {
    auto self = shared_from_this();
    UIGestureRecognizerState old = state_;
    state_ = s;
    pendingState_.reset();
    // True for a continuous gesture that begins and for a discrete one, such as a tap, that goes
    // straight from possible to ended. Later changes skip the exclusion work.
    bool recognising = old == UIGestureRecognizerStatePossible &&
                       (s == UIGestureRecognizerStateBegan || s == UIGestureRecognizerStateEnded);
    if (recognising) {
        stopTimer();
        for (auto& w : peers_) {
            auto peer = w.lock();
            if (!peer || peer.get() == this) continue;
            if (peer->state_ == UIGestureRecognizerStatePossible && !mayRunTogetherWith(*peer) &&
                canPreventGestureRecognizer(*peer) && peer->canBePreventedByGestureRecognizer(*this))
                peer->transition(UIGestureRecognizerStateFailed);
        }
        // Comes before runActions, so the view hears of the cancelled touch before the gesture's
        // actions run.
        if (cancelsTouchesInView_) cancelViewTouches();
        failDependents();
        // Requirements made by delegates are not listed in dependents_, so waiting peers are asked
        // to check again as well.
        auto peers = peers_;
        for (auto& w : peers)
            if (auto p = w.lock(); p && p.get() != this && p->pendingState_) p->requiredDidFinish();
    }
    if (s == UIGestureRecognizerStateFailed) {
        stopTimer();
        // The lists are copied because a woken recogniser may run actions that change them.
        auto deps = dependents_;
        for (auto& w : deps)
            if (auto d = w.lock()) d->requiredDidFinish();
        auto peers = peers_;
        for (auto& w : peers)
            if (auto p = w.lock(); p && p.get() != this && p->pendingState_) p->requiredDidFinish();
    }
    if (s == UIGestureRecognizerStateCancelled) failDependents();
    // Failure is silent; cancellation is not.
    if (s != UIGestureRecognizerStateFailed) runActions();
    // Resets at once when no finger is left. Otherwise resetIfFinished does it later, so the rest
    // of the touch sequence cannot start the gesture again.
    if (isTerminal() && touches_.empty()) reset();
}

// Fails the dependents still possible, including those with a parked start; one already under way
// is left to go on.
void UIGestureRecognizer::failDependents() {
    auto deps = dependents_;
    for (auto& w : deps) {
        auto d = w.lock();
        if (d && d->state_ == UIGestureRecognizerStatePossible) d->transition(UIGestureRecognizerStateFailed);
    }
}

// Joins the fixed requirements with those the delegates of both sides name now. The peers are
// asked on each call, so the answer can change during a sequence, and one already in the list is
// not added twice.
std::vector<std::shared_ptr<UIGestureRecognizer>> UIGestureRecognizer::requiredNow() {
    std::vector<std::shared_ptr<UIGestureRecognizer>> out;
    for (auto& w : requiredToFail_)
        if (auto o = w.lock()) out.push_back(o);
    auto d = delegate();
    for (auto& w : peers_) {
        auto p = w.lock();
        if (!p || p.get() == this || std::find(out.begin(), out.end(), p) != out.end()) continue;
        bool mine = d && d->gestureRecognizerShouldRequireFailureOfGestureRecognizer(*this, *p);
        auto pd = p->delegate();
        bool theirs = pd && pd->gestureRecognizerShouldBeRequiredToFailByGestureRecognizer(*p, *this);
        if (mine || theirs) out.push_back(p);
    }
    return out;
}

// Called when another recogniser has finished; it returns with the start still parked while a
// required one is undecided. Example: a single tap is parked as ended while a double tap waits for
// its second touch. When the double tap fails, the single tap goes through setState again and runs
// its actions.
void UIGestureRecognizer::requiredDidFinish() {
    if (!pendingState_) return;
    for (auto& other : requiredNow()) {
        if (other->state_ == UIGestureRecognizerStateFailed) continue;
        if (other->state_ == UIGestureRecognizerStatePossible) {
            if (!other->touches_.empty() || other->timer_) return;
            continue;
        }
        // The one this waited for recognised: this one cannot.
        pendingState_.reset();
        return transition(UIGestureRecognizerStateFailed);
    }
    auto s = *pendingState_;
    // Must be empty before setState, which otherwise takes the recogniser as still waiting and
    // returns.
    pendingState_.reset();
    setState(s);
}

void UIGestureRecognizer::runActions() {
    // Copied so that an action may add or remove targets while the loop runs.
    auto targets = targets_;
    for (auto& t : targets) t.action(*this);
}

void UIGestureRecognizer::cancelViewTouches() {
    for (auto& t : touches_) {
        if (!t->deliverToView_) continue;
        // Cleared before the view is called, so a repeated call skips this touch.
        t->deliverToView_ = false;
        // A view that never saw the touch begin gets no cancel. The others get it with a null
        // event, which UIControl passes on to its actions.
        if (t->viewBegan_) {
            if (auto v = t->view()) {
                t->phase_ = t->phase_ == UITouchPhaseEnded ? UITouchPhaseCancelled : t->phase_;
                v->touchesCancelled({t}, nullptr);
            }
        }
    }
}
