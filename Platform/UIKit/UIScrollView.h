#pragma once
// A view whose bounds origin is the content offset: content larger than the view is moved by a
// pan (with momentum after the fingers lift, a rubber-band pull past the edges and a bounce back),
// optionally by pages, and scaled by a pinch when the delegate names a view for zooming. Every
// motion runs on the main run loop's timers against PlatformClock, so a test finishes a fling by
// advancing the manual clock.

#include "Platform/UIKit/UIEdgeInsets.h"
#include "Platform/UIKit/UIView.h"

#include <functional>
#include <memory>
#include <optional>

class UIScrollView;
class UIPanGestureRecognizer;
class UIPinchGestureRecognizer;
class NSTimer;

class UIScrollViewDelegate {
public:
    virtual ~UIScrollViewDelegate() = default;
    virtual void scrollViewDidScroll(UIScrollView* scrollView) {}
    virtual void scrollViewWillBeginDragging(UIScrollView* scrollView) {}
    // The target may be changed to make the motion stop elsewhere.
    virtual void scrollViewWillEndDraggingWithVelocityTargetContentOffset(UIScrollView* scrollView, CGPoint velocity,
                                                                         CGPoint* targetContentOffset) {}
    virtual void scrollViewDidEndDraggingWillDecelerate(UIScrollView* scrollView, bool decelerate) {}
    virtual void scrollViewWillBeginDecelerating(UIScrollView* scrollView) {}
    virtual void scrollViewDidEndDecelerating(UIScrollView* scrollView) {}
    virtual void scrollViewDidEndScrollingAnimation(UIScrollView* scrollView) {}
    virtual std::shared_ptr<UIView> viewForZoomingInScrollView(UIScrollView* scrollView) { return nullptr; }
    virtual void scrollViewWillBeginZoomingWithView(UIScrollView* scrollView, UIView* view) {}
    virtual void scrollViewDidZoom(UIScrollView* scrollView) {}
    virtual void scrollViewDidEndZoomingWithViewAtScale(UIScrollView* scrollView, UIView* view, double scale) {}
    virtual bool scrollViewShouldScrollToTop(UIScrollView* scrollView) { return true; }
    virtual void scrollViewDidScrollToTop(UIScrollView* scrollView) {}
};

constexpr double UIScrollViewDecelerationRateNormal = 0.998;   // per millisecond
constexpr double UIScrollViewDecelerationRateFast = 0.99;

class UIScrollView : public UIView {
public:
    explicit UIScrollView(CGRect frame = CGRectZero);
    ~UIScrollView() override;
    static std::shared_ptr<UIScrollView> create(CGRect frame = CGRectZero);

    std::weak_ptr<UIScrollViewDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<UIScrollViewDelegate> d) { delegate_ = std::move(d); }

    CGPoint contentOffset() const { return bounds().origin; }
    virtual void setContentOffset(CGPoint offset);
    // Animated: eases to the offset over 0.3 s and then tells scrollViewDidEndScrollingAnimation.
    void setContentOffsetAnimated(CGPoint offset, bool animated);
    CGSize contentSize() const { return contentSize_; }
    virtual void setContentSize(CGSize s);
    UIEdgeInsets contentInset() const { return contentInset_; }
    // Virtual, so that a subclass guarding its insets holds for callers that know it only as a
    // scroll view.
    virtual void setContentInset(UIEdgeInsets i);
    UIEdgeInsets scrollIndicatorInsets() const { return indicatorInsets_; }
    virtual void setScrollIndicatorInsets(UIEdgeInsets i) { indicatorInsets_ = i; }

    // The offsets the content rests between (content size and insets against the bounds).
    CGPoint minimumContentOffset() const;
    CGPoint maximumContentOffset() const;

    bool showsVerticalScrollIndicator = true;
    bool showsHorizontalScrollIndicator = true;
    bool bounces = true;
    bool alwaysBounceVertical = false;
    bool alwaysBounceHorizontal = false;
    bool pagingEnabled = false;
    bool directionalLockEnabled = false;
    bool scrollsToTop = true;
    bool delaysContentTouches = true;
    bool canCancelContentTouches = true;
    double decelerationRate = UIScrollViewDecelerationRateNormal;
    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool e);

    bool isTracking() const { return tracking_; }
    bool isDragging() const { return dragging_; }
    bool isDecelerating() const { return decelerating_; }
    bool isZooming() const { return zooming_; }
    // Past a zoom limit after a pinch, easing back to it.
    bool isZoomBouncing() const { return zoomBouncing_; }

    // Makes the rectangle (in content coordinates) visible by the least motion.
    void scrollRectToVisibleAnimated(CGRect rect, bool animated);
    // The status-bar tap: to the top when allowed by the flag and the delegate.
    bool scrollToTop();
    // Shows the indicators for half a second (also of content that grows to overflow meanwhile).
    void flashScrollIndicators();
    // Whether the vertical indicator is on screen now (while dragging, moving or flashing).
    bool isShowingVerticalScrollIndicator() const { return !verticalIndicator_->isHidden(); }

    // Zooming of the delegate's view for zooming. A pinch zooms only while the maximum scale is
    // above the minimum. Animated zooms ease the scale and the offset together on the platform
    // clock, telling scrollViewDidZoom each frame and scrollViewDidEndZoomingWithViewAtScale at
    // the end; a new zoom, drag or scroll stops a running one where it is.
    double zoomScale() const { return zoomScale_; }
    void setZoomScale(double s) { setZoomScaleAnimated(s, false); }
    // Keeps the content point at the middle of the view where it is.
    void setZoomScaleAnimated(double s, bool animated);
    double minimumZoomScale = 1;
    double maximumZoomScale = 1;
    bool bouncesZoom = true;
    // The rectangle is in the zoomed view's own (unscaled) coordinates; it is made to fill the
    // view as far as the maximum scale allows, centred.
    void zoomToRectAnimated(CGRect rect, bool animated);

    UIPanGestureRecognizer* panGestureRecognizer() const { return pan_.get(); }
    UIPinchGestureRecognizer* pinchGestureRecognizer() const { return pinch_.get(); }

    // Stops any running motion where it is.
    void stopScrolling();

    void layoutSubviews() override;
    void addSubview(std::shared_ptr<UIView> view) override;
    void didMoveToSuperview() override { ensureRecognizers(); }
    void didMoveToWindow() override { ensureRecognizers(); }

protected:
    // Subclasses that place content by the visible rectangle (tables, collections) hook here; it
    // runs before scrollViewDidScroll.
    virtual void contentOffsetDidChange() {}
    std::shared_ptr<UIScrollViewDelegate> lockedDelegate() const { return delegate_.lock(); }
    // For content that changes size around the view (rows measured as they come in): the target
    // of a running animated or bouncing motion, and a move of the offset by dy that tells no one
    // and carries a drag or motion in progress along, so it goes on without a jump; a running
    // motion then heads for target.
    std::optional<CGPoint> motionTarget() const;
    void moveContentOffsetCarryingMotion(double dy, std::optional<CGPoint> target);

private:
    void ensureRecognizers();
    void handlePan();
    void handlePinch();
    CGPoint clampedOffset(CGPoint p) const;
    CGPoint rubberBanded(CGPoint p) const;
    bool canScrollHorizontally() const;
    bool canScrollVertically() const;
    void startMotion(int kind);
    void tick();
    void endMotion(bool finished);
    void updateIndicators(bool visible);
    void applyZoom(double s);
    void startZoomAnimation(double scale, CGPoint offset, bool bouncing);

    std::weak_ptr<UIScrollViewDelegate> delegate_;
    CGSize contentSize_ = CGSizeZero;
    UIEdgeInsets contentInset_{};
    UIEdgeInsets indicatorInsets_{};
    bool scrollEnabled_ = true;
    bool tracking_ = false, dragging_ = false, decelerating_ = false, zooming_ = false;
    std::shared_ptr<UIPanGestureRecognizer> pan_;
    std::shared_ptr<UIPinchGestureRecognizer> pinch_;
    std::shared_ptr<UIView> verticalIndicator_, horizontalIndicator_;
    CGPoint dragStartOffset_ = CGPointZero;
    int lock_ = 0;   // 0 none yet, 1 horizontal, 2 vertical, 3 free
    double zoomScale_ = 1, pinchStartScale_ = 1;
    bool zoomBouncing_ = false;
    double flashUntil_ = 0;   // platform-clock time a flash of the indicators lasts until
    double zoomFrom_ = 1, zoomTo_ = 1;   // an animated zoom: scales, and offsets in unscaled points
    CGPoint unscaledFrom_ = CGPointZero, unscaledTo_ = CGPointZero;

    // The running motion: 0 none, 1 deceleration, 2 bounce back, 3 animated offset, 4 paging or a
    // changed target, 5 bounce from an edge, 6 animated zoom.
    int motion_ = 0;
    std::shared_ptr<NSTimer> timer_;
    double motionStart_ = 0;
    CGPoint from_ = CGPointZero, to_ = CGPointZero, velocity_ = CGPointZero;
    double duration_ = 0;
};

using UIScrollViewPtr = std::shared_ptr<UIScrollView>;
