#pragma once
// Gesture recognisers watch the touches of their view (and the views below it) and turn them into
// taps, presses, pans, pinches, rotations and swipes. They see each touch before the view does;
// one that recognises cancels the view's touches (cancelsTouchesInView). Only one recogniser of a
// touch sequence wins unless the delegate allows simultaneous recognition; requireGestureRecognizerToFail
// makes one wait until another has failed.

#include "Platform/CoreGraphics/CGGeometry.h"
#include "Platform/UIKit/UIResponder.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class UIView;
class UIEvent;
class UITouch;
class UIGestureRecognizer;
class NSTimer;

enum UIGestureRecognizerState : int {
    UIGestureRecognizerStatePossible,
    UIGestureRecognizerStateBegan,
    UIGestureRecognizerStateChanged,
    UIGestureRecognizerStateEnded,
    UIGestureRecognizerStateCancelled,
    UIGestureRecognizerStateFailed,
    UIGestureRecognizerStateRecognized = UIGestureRecognizerStateEnded,
};

class UIGestureRecognizerDelegate {
public:
    virtual ~UIGestureRecognizerDelegate() = default;
    virtual bool gestureRecognizerShouldBegin(UIGestureRecognizer& g) { return true; }
    virtual bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(UIGestureRecognizer& g,
                                                                                    UIGestureRecognizer& other) {
        return false;
    }
    virtual bool gestureRecognizerShouldReceiveTouch(UIGestureRecognizer& g, UITouch& touch) { return true; }
    // Failure requirements decided while touches come in (in addition to requireGestureRecognizerToFail).
    virtual bool gestureRecognizerShouldRequireFailureOfGestureRecognizer(UIGestureRecognizer& g,
                                                                         UIGestureRecognizer& other) {
        return false;
    }
    virtual bool gestureRecognizerShouldBeRequiredToFailByGestureRecognizer(UIGestureRecognizer& g,
                                                                           UIGestureRecognizer& other) {
        return false;
    }
};

class UIGestureRecognizer : public std::enable_shared_from_this<UIGestureRecognizer> {
public:
    using Action = std::function<void(UIGestureRecognizer&)>;

    explicit UIGestureRecognizer(Action action = nullptr);
    virtual ~UIGestureRecognizer();
    UIGestureRecognizer(const UIGestureRecognizer&) = delete;
    UIGestureRecognizer& operator=(const UIGestureRecognizer&) = delete;

    // Actions run on every state change to began, changed, ended (recognised) and cancelled.
    void addTargetAction(const void* target, Action action);
    void addAction(Action action) { addTargetAction(nullptr, std::move(action)); }
    void removeTarget(const void* target);   // null: every action

    UIGestureRecognizerState state() const { return state_; }
    std::shared_ptr<UIView> view() const;
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e);
    bool cancelsTouchesInView() const { return cancelsTouchesInView_; }
    void setCancelsTouchesInView(bool c) { cancelsTouchesInView_ = c; }
    bool delaysTouchesBegan() const { return delaysTouchesBegan_; }
    void setDelaysTouchesBegan(bool d) { delaysTouchesBegan_ = d; }
    std::shared_ptr<UIGestureRecognizerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<UIGestureRecognizerDelegate> d) { delegate_ = std::move(d); }

    void requireGestureRecognizerToFail(const std::shared_ptr<UIGestureRecognizer>& other);

    // The centroid of the tracked touches in a view's coordinates (null: the window's).
    virtual CGPoint locationInView(const UIView* view) const;
    size_t numberOfTouches() const { return touches_.size(); }
    CGPoint locationOfTouchInView(size_t index, const UIView* view) const;

    // Called by the window with the recogniser's share of each event.
    virtual void touchesBegan(const UITouchSet& touches, UIEvent* event);
    virtual void touchesMoved(const UITouchSet& touches, UIEvent* event);
    virtual void touchesEnded(const UITouchSet& touches, UIEvent* event);
    virtual void touchesCancelled(const UITouchSet& touches, UIEvent* event);
    // Back to the possible state once a sequence is over; subclasses clear their own tracking.
    virtual void reset();
    virtual bool canPreventGestureRecognizer(const UIGestureRecognizer& other) const { return true; }
    virtual bool canBePreventedByGestureRecognizer(const UIGestureRecognizer& other) const { return true; }
    void ignoreTouchForEvent(const std::shared_ptr<UITouch>& touch, UIEvent* event);

    // Window-side bookkeeping.
    void setView(UIView* view);
    void setPeers(std::vector<std::weak_ptr<UIGestureRecognizer>> peers);
    void beginTracking(const std::shared_ptr<UITouch>& t);
    void stopTracking(const std::shared_ptr<UITouch>& t);
    bool tracks(const UITouch* t) const;
    const UITouchSet& trackedTouches() const { return touches_; }
    bool isTerminal() const {
        return state_ == UIGestureRecognizerStateEnded || state_ == UIGestureRecognizerStateCancelled ||
               state_ == UIGestureRecognizerStateFailed;
    }
    bool isWaitingForOthers() const { return pendingState_.has_value(); }
    // Resets a recogniser whose sequence has ended (called by the window after each event).
    void resetIfFinished();
    // A new touch sequence started elsewhere: a recogniser still waiting for more (a second tap)
    // fails.
    void abandonIfWaiting();

protected:
    // Subclasses move through states with this; it applies the delegate, the failure requirements
    // and the exclusion of other recognisers, runs the actions and cancels the view's touches.
    void setState(UIGestureRecognizerState s);
    // One-shot timer on the current run loop; replaced by the next call, cleared by reset.
    void startTimer(double seconds, std::function<void()> fn);
    void stopTimer();
    CGPoint centroid() const;   // window coordinates

private:
    void transition(UIGestureRecognizerState s);
    void requiredDidFinish();
    std::vector<std::shared_ptr<UIGestureRecognizer>> requiredNow();
    bool mayRunTogetherWith(UIGestureRecognizer& other);
    void runActions();
    void cancelViewTouches();
    void failDependents();

    UIGestureRecognizerState state_ = UIGestureRecognizerStatePossible;
    std::optional<UIGestureRecognizerState> pendingState_;
    UIView* view_ = nullptr;
    std::weak_ptr<UIView> viewRef_;
    bool enabled_ = true;
    bool cancelsTouchesInView_ = true;
    bool delaysTouchesBegan_ = false;
    std::weak_ptr<UIGestureRecognizerDelegate> delegate_;
    struct Target {
        const void* target;
        Action action;
    };
    std::vector<Target> targets_;
    std::vector<std::weak_ptr<UIGestureRecognizer>> requiredToFail_;
    std::vector<std::weak_ptr<UIGestureRecognizer>> dependents_;
    std::vector<std::weak_ptr<UIGestureRecognizer>> peers_;
    UITouchSet touches_;
    CGPoint lastLocation_ = CGPointZero;
    std::shared_ptr<NSTimer> timer_;
};

using UIGestureRecognizerPtr = std::shared_ptr<UIGestureRecognizer>;
