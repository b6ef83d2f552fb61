#pragma once
// A rectangle on screen that draws, lays out its subviews and handles touches. Every view is backed
// by a layer (CALayer, or the class makeLayer gives), which keeps its geometry and its cached drawing.

#include "Platform/CoreGraphics/CGGeometry.h"
#include "Platform/UIKit/CALayer.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIKitTypes.h"
#include "Platform/UIKit/UIResponder.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class UIWindow;
class UIViewController;
class UIGestureRecognizer;
class UIEvent;
class UIMotionEffect;

class UIView : public UIResponder, public CALayerDelegate {
public:
    explicit UIView(CGRect frame = CGRectZero);
    ~UIView() override;
    static std::shared_ptr<UIView> create(CGRect frame = CGRectZero);

    // The backing layer, made on first use by makeLayer (override to back a view by another class,
    // such as CAGradientLayer or CAShapeLayer). The layer is made on first use, so a class whose
    // base constructors already use it (labels, image views, controls) gets the base's kind.
    std::shared_ptr<CALayer> layer() const;
    virtual std::shared_ptr<CALayer> makeLayer() const;

    // Geometry.
    CGRect frame() const;
    virtual void setFrame(CGRect f);
    CGRect bounds() const;
    virtual void setBounds(CGRect b);
    CGPoint center() const;
    void setCenter(CGPoint c);
    CGAffineTransform transform() const;
    void setTransform(CGAffineTransform t);
    double contentScaleFactor() const;
    void setContentScaleFactor(double s);

    // Appearance.
    double alpha() const;
    void setAlpha(double a);
    bool isHidden() const;
    virtual void setHidden(bool h);
    UIColorPtr backgroundColor() const;
    virtual void setBackgroundColor(UIColorPtr c);
    bool clipsToBounds() const;
    void setClipsToBounds(bool c);
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool o);
    UIViewContentMode contentMode() const { return contentMode_; }
    virtual void setContentMode(UIViewContentMode m);
    // The tint: this view's own, else its superview's, else the system blue.
    UIColorPtr tintColor() const;
    void setTintColor(UIColorPtr c);
    virtual void tintColorDidChange() {}

    // Identity and behaviour.
    NSInteger tag() const { return tag_; }
    void setTag(NSInteger t) { tag_ = t; }
    std::shared_ptr<UIView> viewWithTag(NSInteger tag);   // this view or the first below it, depth first
    bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
    virtual void setUserInteractionEnabled(bool e) { userInteractionEnabled_ = e; }
    bool isExclusiveTouch() const { return exclusiveTouch_; }
    void setExclusiveTouch(bool e) { exclusiveTouch_ = e; }
    bool isMultipleTouchEnabled() const { return multipleTouchEnabled_; }
    void setMultipleTouchEnabled(bool e) { multipleTouchEnabled_ = e; }
    UIViewAutoresizing autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(UIViewAutoresizing m) { autoresizingMask_ = m; }
    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool a) { autoresizesSubviews_ = a; }

    // The hierarchy. The operations that add or move subviews are virtual so that a subclass can keep
    // a view of its own in place.
    std::shared_ptr<UIView> superview() const { return superview_ ? superview_->sharedAs<UIView>() : nullptr; }
    UIView* superviewPointer() const { return superview_; }
    const std::vector<std::shared_ptr<UIView>>& subviews() const { return subviews_; }
    std::shared_ptr<UIWindow> window() const;
    virtual void addSubview(std::shared_ptr<UIView> view);
    virtual void insertSubviewAtIndex(std::shared_ptr<UIView> view, size_t index);
    virtual void insertSubviewAboveSubview(std::shared_ptr<UIView> view, const std::shared_ptr<UIView>& sibling);
    virtual void insertSubviewBelowSubview(std::shared_ptr<UIView> view, const std::shared_ptr<UIView>& sibling);
    virtual void bringSubviewToFront(const std::shared_ptr<UIView>& view);
    virtual void sendSubviewToBack(const std::shared_ptr<UIView>& view);
    virtual void exchangeSubviewAtIndexWithSubviewAtIndex(size_t a, size_t b);
    void removeFromSuperview();
    bool isDescendantOfView(const UIView* view) const;

    virtual void willMoveToSuperview(UIView* newSuperview) {}
    virtual void didMoveToSuperview() {}
    virtual void willMoveToWindow(UIWindow* newWindow) {}
    virtual void didMoveToWindow() {}
    virtual void didAddSubview(UIView* subview) {}
    virtual void willRemoveSubview(UIView* subview) {}

    // Layout.
    virtual void layoutSubviews();
    void setNeedsLayout();
    void layoutIfNeeded();
    virtual CGSize sizeThatFits(CGSize size) const;
    virtual void sizeToFit();
    virtual CGSize intrinsicContentSize() const { return {-1, -1}; }

    // Drawing: drawRect draws into the current context (UIGraphicsGetCurrentCairo) in the bounds'
    // space; the result is kept in the layer at the screen scale until setNeedsDisplay.
    virtual void drawRect(CGRect rect);
    void setNeedsDisplay();
    void setNeedsDisplayInRect(CGRect r);

    // Draws this view and everything below it, as it shows now, into the current context, scaled to
    // fill rect. False when there is no current context.
    bool drawViewHierarchyInRectAfterScreenUpdates(CGRect rect, bool afterUpdates);
    // A view that shows a picture of this one as it is now.
    std::shared_ptr<UIView> snapshotViewAfterScreenUpdates(bool afterUpdates);

    // Coordinates; a null view means the window's space.
    CGPoint convertPointToView(CGPoint p, const UIView* view) const;
    CGPoint convertPointFromView(CGPoint p, const UIView* view) const;
    CGRect convertRectToView(CGRect r, const UIView* view) const;
    CGRect convertRectFromView(CGRect r, const UIView* view) const;

    // Hit testing: hidden views, views of alpha below 0.01, views that take no touches and views
    // animating without allowing interaction are skipped with everything below them.
    virtual std::shared_ptr<UIView> hitTestWithEvent(CGPoint point, UIEvent* event);
    virtual bool pointInsideWithEvent(CGPoint point, UIEvent* event) const;

    // Gesture recognisers.
    void addGestureRecognizer(std::shared_ptr<UIGestureRecognizer> g);
    void removeGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& g);
    const std::vector<std::shared_ptr<UIGestureRecognizer>>& gestureRecognizers() const { return gestures_; }
    virtual bool gestureRecognizerShouldBegin(UIGestureRecognizer& g) { return true; }
    // Whether a recogniser of a view above this one may watch touches that start on this view
    // (controls keep single taps to themselves).
    virtual bool allowsGestureRecognizerOfAncestor(const UIGestureRecognizer& g) const { return true; }

    // Motion effects (kept, not run: there is no tilt here).
    void addMotionEffect(std::shared_ptr<UIMotionEffect> e) {
        if (e) motionEffects_.push_back(std::move(e));
    }
    void removeMotionEffect(const std::shared_ptr<UIMotionEffect>& e);
    const std::vector<std::shared_ptr<UIMotionEffect>>& motionEffects() const { return motionEffects_; }

    // Resigns the first responder when it is this view or one below it.
    bool endEditing(bool force);

    // Accessibility.
    virtual bool isAccessibilityElement() const { return accessibilityElement_; }
    void setIsAccessibilityElement(bool e) { accessibilityElement_ = e; }
    virtual std::string accessibilityLabel() const { return accessibilityLabel_; }
    void setAccessibilityLabel(const std::string& s) { accessibilityLabel_ = s; }
    virtual std::string accessibilityHint() const { return accessibilityHint_; }
    void setAccessibilityHint(const std::string& s) { accessibilityHint_ = s; }
    virtual std::string accessibilityValue() const { return accessibilityValue_; }
    void setAccessibilityValue(const std::string& s) { accessibilityValue_ = s; }
    virtual UIAccessibilityTraits accessibilityTraits() const { return accessibilityTraits_; }
    void setAccessibilityTraits(UIAccessibilityTraits t) { accessibilityTraits_ = t; }
    bool accessibilityElementsHidden() const { return accessibilityElementsHidden_; }
    void setAccessibilityElementsHidden(bool h) { accessibilityElementsHidden_ = h; }
    bool accessibilityViewIsModal() const { return accessibilityViewIsModal_; }
    void setAccessibilityViewIsModal(bool m) { accessibilityViewIsModal_ = m; }
    std::string accessibilityIdentifier() const { return accessibilityIdentifier_; }
    void setAccessibilityIdentifier(const std::string& s) { accessibilityIdentifier_ = s; }

    // Block animations: property changes made by the block (frame, bounds, center, transform, alpha,
    // background colour) animate from their old to their new values; the model values are the new
    // ones at once. The completion says whether every animation ran to its end.
    using Completion = std::function<void(bool finished)>;
    static void animateWithDurationAnimations(double duration, const std::function<void()>& animations);
    static void animateWithDurationAnimationsCompletion(double duration, const std::function<void()>& animations,
                                                        Completion completion);
    static void animateWithDurationDelayOptionsAnimationsCompletion(double duration, double delay,
                                                                    UIViewAnimationOptions options,
                                                                    const std::function<void()>& animations,
                                                                    Completion completion);
    static void animateWithDurationDelayUsingSpringWithDampingInitialSpringVelocityOptionsAnimationsCompletion(
        double duration, double delay, double damping, double velocity, UIViewAnimationOptions options,
        const std::function<void()>& animations, Completion completion);
    static void animateKeyframesWithDurationDelayOptionsAnimationsCompletion(double duration, double delay,
                                                                             unsigned keyframeOptions,
                                                                             const std::function<void()>& animations,
                                                                             Completion completion);
    // Inside a key-frame block: the changes of this block run over [start, start + duration] (relative).
    static void addKeyframeWithRelativeStartTimeRelativeDurationAnimations(double start, double duration,
                                                                          const std::function<void()>& animations);
    static void transitionWithViewDurationOptionsAnimationsCompletion(const std::shared_ptr<UIView>& view,
                                                                      double duration, UIViewAnimationOptions options,
                                                                      const std::function<void()>& animations,
                                                                      Completion completion);
    static void performWithoutAnimation(const std::function<void()>& changes);
    static void setAnimationsEnabled(bool enabled);
    static bool areAnimationsEnabled();
    // The older begin/commit form.
    static void beginAnimationsContext(const std::string& animationId);
    static void setAnimationDuration(double duration);
    static void setAnimationDelay(double delay);
    static void setAnimationCurve(UIViewAnimationCurve curve);
    static void setAnimationBeginsFromCurrentState(bool fromCurrent);
    static void setAnimationDidStop(std::function<void(bool finished)> didStop);
    static void commitAnimations();

    // UIResponder.
    std::shared_ptr<UIResponder> nextResponder() const override;

    // The controller whose view this is (set by UIViewController).
    UIViewController* viewController() const { return viewController_; }
    void setViewController(UIViewController* c) { viewController_ = c; }

    // CALayerDelegate.
    bool drawLayerInCairo(CALayer& layer, cairo_t* cr) override;
    void layoutSublayersOfLayer(CALayer& layer) override;

protected:
    // Records an animation of a layer property when an animation block is open.
    void animateLayerKey(const std::string& keyPath, const CAValue& from, const CAValue& to);
    void resizeSubviewsWithOldSize(CGSize oldSize);
    void sizeChangedFrom(CGSize oldSize);

private:
    void attachSubview(std::shared_ptr<UIView> view, size_t index);
    void notifyWindowChange(UIWindow* oldWindow, UIWindow* newWindow, bool did);

    mutable std::shared_ptr<CALayer> layer_;
    CGRect initialFrame_;
    UIView* superview_ = nullptr;   // the superview owns this view
    std::vector<std::shared_ptr<UIView>> subviews_;
    std::vector<std::shared_ptr<UIGestureRecognizer>> gestures_;
    UIViewController* viewController_ = nullptr;
    UIColorPtr tintColor_;
    NSInteger tag_ = 0;
    bool userInteractionEnabled_ = true;
    bool exclusiveTouch_ = false;
    bool multipleTouchEnabled_ = false;
    bool opaque_ = true;
    bool autoresizesSubviews_ = true;
    UIViewAutoresizing autoresizingMask_ = UIViewAutoresizingNone;
    UIViewContentMode contentMode_ = UIViewContentModeScaleToFill;
    bool accessibilityElement_ = false;
    std::string accessibilityLabel_, accessibilityHint_, accessibilityValue_, accessibilityIdentifier_;
    UIAccessibilityTraits accessibilityTraits_ = UIAccessibilityTraitNone;
    bool accessibilityElementsHidden_ = false;
    bool accessibilityViewIsModal_ = false;
    std::vector<std::shared_ptr<UIMotionEffect>> motionEffects_;
};

using UIViewPtr = std::shared_ptr<UIView>;
