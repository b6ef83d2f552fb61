/*
 * Scrolls by moving the origin of the view's bounds. The pan and pinch recognizers call
 * handlePan() and handlePinch(), which move the content through setContentOffset(); that refreshes
 * the indicators and tells the delegate. Movement without fingers is one motion at a time: callers
 * set its start values, startMotion() stores its kind in motion_ and starts a timer, tick() works
 * out the place from the elapsed time, and endMotion() clears the state before telling the
 * delegate. Kinds are 1 momentum, 2 return to an edge, 3 requested scroll, 4 glide to a page or
 * chosen target, 5 bounce, 6 zoom.
 */
#include "Platform/UIKit/UIScrollView.h"

#include "Platform/Foundation/NSTimer.h"
#include "Platform/Foundation/PlatformClock.h"
#include "Platform/UIKit/UIPanGestureRecognizer.h"
#include "Platform/UIKit/UIPinchGestureRecognizer.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kFrameInterval = 1.0 / 60;
// handlePan() also uses ten times this, 50 points per second, as the least speed that lets a
// released drag run on.
constexpr double kStopSpeed = 5;          // points per second under which a fling is over
constexpr double kBounceStiffness = 12;   // per second, the critically damped spring of a bounce
constexpr double kBounceBackDuration = 0.4;
constexpr double kAnimatedOffsetDuration = 0.3;
constexpr double kAnimatedZoomDuration = 0.3;

// Starts at full speed and slows down: at half the time 0.875 of the way is done. Both curves give
// exactly 1 at t = 1, so a motion lands on its target.
double easeOut(double t) { return 1 - (1 - t) * (1 - t) * (1 - t); }
// Slow at both ends: 0.0625 of the way at a quarter of the time, 0.5 at half and 0.9375 at three
// quarters.
double easeInOut(double t) { return t < 0.5 ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3) / 2; }

// How far content follows a finger that pulls it past an edge by `excess` in a view `size` long.
double rubberBand(double excess, double size) {
    // A view without length has nothing to stretch, and the division below needs a size. In a view
    // 568 long a pull of 100 moves the content about 50; the result grows ever more slowly and
    // stays below the view's own length.
    if (size <= 0) return 0;
    double sign = excess < 0 ? -1 : 1;
    double x = std::fabs(excess);
    return sign * (1 - 1 / (x * 0.55 / size + 1)) * size;
}
}  // namespace

// The indicators are made before content can be added, so addSubview() can look for them in the
// list. They take no touches, so a finger on one reaches the content.
UIScrollView::UIScrollView(CGRect frame) : UIView(frame) {
    setClipsToBounds(true);
    verticalIndicator_ = UIView::create();
    horizontalIndicator_ = UIView::create();
    for (auto& v : {verticalIndicator_, horizontalIndicator_}) {
        v->setBackgroundColor(UIColor::colorWithWhiteAlpha(0, 0.35));
        v->layer()->setCornerRadius(1.5);
        v->setHidden(true);
        v->setUserInteractionEnabled(false);
        UIView::addSubview(v);
    }
}

UIScrollView::~UIScrollView() {
    if (timer_) timer_->invalidate();
}

// The recognizers need a shared pointer to the view, which exists only after make_shared returns.
// A view made without this function gets them later, from addSubview() or setScrollEnabled().
std::shared_ptr<UIScrollView> UIScrollView::create(CGRect frame) {
    auto s = std::make_shared<UIScrollView>(frame);
    s->ensureRecognizers();
    return s;
}

void UIScrollView::ensureRecognizers() {
    if (pan_) return;
    // Made once the view is owned by a shared pointer (not in the constructor).
    std::weak_ptr<UIScrollView> weak = sharedAs<UIScrollView>();
    // Not owned yet: pan_ stays empty, so a later call tries again.
    if (weak.expired()) return;
    pan_ = UIPanGestureRecognizer::create();
    // The action holds the view weakly. The view keeps its recognizer, so a strong pointer here
    // would make a cycle and neither would be freed.
    pan_->addAction([weak](UIGestureRecognizer&) {
        if (auto s = weak.lock()) s->handlePan();
    });
    pan_->maximumNumberOfTouches = 1;
    addGestureRecognizer(pan_);
    pinch_ = std::make_shared<UIPinchGestureRecognizer>();
    pinch_->addAction([weak](UIGestureRecognizer&) {
        if (auto s = weak.lock()) s->handlePinch();
    });
    addGestureRecognizer(pinch_);
    // Carries over a setScrollEnabled() that came before the recognizers existed.
    pan_->setEnabled(scrollEnabled_);
}

void UIScrollView::addSubview(std::shared_ptr<UIView> view) {
    // Content goes below the indicators, which stay on top.
    if (!view) return;
    if (view == verticalIndicator_ || view == horizontalIndicator_) {
        UIView::addSubview(view);
        return;
    }
    ensureRecognizers();
    size_t below = subviews().size();
    for (size_t i = 0; i < subviews().size(); ++i) {
        if (subviews()[i] == verticalIndicator_ || subviews()[i] == horizontalIndicator_) {
            below = i;
            break;
        }
    }
    if (view->superviewPointer() == this) view->removeFromSuperview();
    below = std::min(below, subviews().size());
    UIView::insertSubviewAtIndex(std::move(view), below);
}

// The flag is kept even when no recognizer can be made yet. Only the pan is switched; pinching and
// setContentOffset() go on working.
void UIScrollView::setScrollEnabled(bool e) {
    scrollEnabled_ = e;
    ensureRecognizers();
    if (pan_) pan_->setEnabled(e);
}

// With a top inset of 64 the content rests at y = -64, which leaves 64 points free above it.
CGPoint UIScrollView::minimumContentOffset() const { return {-contentInset_.left, -contentInset_.top}; }

// Never below the minimum, so content shorter than the view has a single resting place and
// std::clamp gets a valid range. In a view 568 high with a top inset of 64, content 1000 high
// gives 432, while content 300 high gives -268, raised to -64.
CGPoint UIScrollView::maximumContentOffset() const {
    CGSize b = bounds().size;
    double x = std::max(contentSize_.width + contentInset_.right - b.width, -contentInset_.left);
    double y = std::max(contentSize_.height + contentInset_.bottom - b.height, -contentInset_.top);
    return {x, y};
}

CGPoint UIScrollView::clampedOffset(CGPoint p) const {
    CGPoint lo = minimumContentOffset(), hi = maximumContentOffset();
    return {std::clamp(p.x, lo.x, hi.x), std::clamp(p.y, lo.y, hi.y)};
}

// Only the part beyond the range is damped. In a view 568 high with a minimum of -64, a wanted y
// of -164 is 100 too far and becomes about -114. With bounces off the content stops dead at the
// edge.
CGPoint UIScrollView::rubberBanded(CGPoint p) const {
    CGPoint c = clampedOffset(p);
    CGSize b = bounds().size;
    if (!bounces) return c;
    return {c.x + rubberBand(p.x - c.x, b.width), c.y + rubberBand(p.y - c.y, b.height)};
}

// Content that fits exactly does not scroll unless alwaysBounceHorizontal asks for it. handlePan()
// uses this to drop the finger's movement along an axis.
bool UIScrollView::canScrollHorizontally() const {
    return alwaysBounceHorizontal || contentSize_.width + contentInset_.left + contentInset_.right > bounds().size.width;
}

bool UIScrollView::canScrollVertically() const {
    return alwaysBounceVertical || contentSize_.height + contentInset_.top + contentInset_.bottom > bounds().size.height;
}

// Does not keep the offset in range: drags and bounces go past the edges on purpose, so callers
// clamp where they need to. An unchanged offset returns early without a delegate call, which also
// ends the recursion when a delegate sets the same offset again from scrollViewDidScroll.
void UIScrollView::setContentOffset(CGPoint offset) {
    CGRect b = bounds();
    if (b.origin == offset) return;
    b.origin = offset;
    setBounds(b);
    contentOffsetDidChange();
    updateIndicators(dragging_ || decelerating_ || motion_ != 0);
    if (auto d = delegate_.lock()) d->scrollViewDidScroll(this);
}

// The offset is left alone even if it now lies outside the content. Indicators that show, or are
// being flashed, are measured again for the new size.
void UIScrollView::setContentSize(CGSize s) {
    contentSize_ = s;
    updateIndicators(!verticalIndicator_->isHidden() || !horizontalIndicator_->isHidden() || PlatformClock::now() < flashUntil_);
}

void UIScrollView::setContentInset(UIEdgeInsets i) {
    CGPoint old = contentOffset();
    // i.left - dx and i.top - dy below are the old insets. When the top goes from 0 to 64, content
    // at y = 0 moves to -64, while content scrolled to 200 stays. During a drag or a motion the
    // offset is not touched.
    double dy = i.top - contentInset_.top, dx = i.left - contentInset_.left;
    contentInset_ = i;
    // Content resting at its top keeps resting at the new top.
    if (motion_ == 0 && !dragging_) setContentOffset({old.x - (old.x <= -(i.left - dx) ? dx : 0), old.y - (old.y <= -(i.top - dy) ? dy : 0)});
}

void UIScrollView::layoutSubviews() {
    UIView::layoutSubviews();
    updateIndicators(!verticalIndicator_->isHidden() || !horizontalIndicator_->isHidden() || PlatformClock::now() < flashUntil_);
}

// The indicators are subviews and so would scroll with the content; adding the bounds' origin to
// their frames holds them still on the screen. That is why a change of offset has to come through
// here.
void UIScrollView::updateIndicators(bool visible) {
    CGRect b = bounds();
    bool showV = visible && showsVerticalScrollIndicator && contentSize_.height > b.size.height;
    bool showH = visible && showsHorizontalScrollIndicator && contentSize_.width > b.size.width;
    verticalIndicator_->setHidden(!showV);
    horizontalIndicator_->setHidden(!showH);
    const double thickness = 2.5, margin = 3;
    if (showV) {
        // For a view 568 high over content 1136 high without insets, the track is 562 and the bar
        // 281. At offset 284 progress is 0.5, so the bar starts 3 + 140.5 points below the visible
        // top. The clamp stops the bar at its end during a bounce, and 36 keeps it visible over
        // very long content.
        double track = b.size.height - indicatorInsets_.top - indicatorInsets_.bottom - 2 * margin;
        double total = std::max(1.0, contentSize_.height + contentInset_.top + contentInset_.bottom);
        double length = std::max(36.0, track * b.size.height / total);
        double range = std::max(1.0, total - b.size.height);
        double progress = std::clamp((b.origin.y + contentInset_.top) / range, 0.0, 1.0);
        double y = b.origin.y + indicatorInsets_.top + margin + (track - length) * progress;
        verticalIndicator_->setFrame({{b.origin.x + b.size.width - indicatorInsets_.right - thickness - margin, y},
                                      {thickness, length}});
    }
    if (showH) {
        double track = b.size.width - indicatorInsets_.left - indicatorInsets_.right - 2 * margin;
        double total = std::max(1.0, contentSize_.width + contentInset_.left + contentInset_.right);
        double length = std::max(36.0, track * b.size.width / total);
        double range = std::max(1.0, total - b.size.width);
        double progress = std::clamp((b.origin.x + contentInset_.left) / range, 0.0, 1.0);
        double x = b.origin.x + indicatorInsets_.left + margin + (track - length) * progress;
        horizontalIndicator_->setFrame({{x, b.origin.y + b.size.height - indicatorInsets_.bottom - thickness - margin},
                                        {length, thickness}});
    }
}

void UIScrollView::flashScrollIndicators() {
    // Lets setContentSize() and layoutSubviews() keep the indicators showing if they run during
    // the flash.
    flashUntil_ = PlatformClock::now() + 0.5;
    updateIndicators(true);
    std::weak_ptr<UIScrollView> weak = sharedAs<UIScrollView>();
    NSTimer::scheduledTimerWithTimeIntervalRepeatsBlock(0.5, false, [weak](const std::shared_ptr<NSTimer>&) {
        if (auto s = weak.lock()) {
            // A drag or motion begun meanwhile has its own claim on the indicators and hides them
            // when it ends.
            if (!s->dragging_ && s->motion_ == 0) s->updateIndicators(false);
        }
    });
}

void UIScrollView::handlePan() {
    if (!scrollEnabled_) return;
    auto state = pan_->state();
    auto d = delegate_.lock();
    if (state == UIGestureRecognizerStateBegan) {
        // A finger catches content in flight. This comes before dragStartOffset_ is read, so the
        // drag starts from where the content was caught, and the delegate gets no end of
        // deceleration.
        stopScrolling();
        tracking_ = true;
        dragging_ = true;
        lock_ = 0;
        dragStartOffset_ = contentOffset();
        if (d) d->scrollViewWillBeginDragging(this);
    }
    if (state == UIGestureRecognizerStateBegan || state == UIGestureRecognizerStateChanged) {
        CGPoint t = pan_->translationInView(this);
        bool h = canScrollHorizontally(), v = canScrollVertically();
        // The first movement picks the axis for the rest of the drag: 1 is horizontal, 2 vertical,
        // and a tie goes to vertical. The lock matters only when both axes can scroll.
        if (directionalLockEnabled && h && v && lock_ == 0 && (std::fabs(t.x) > 0 || std::fabs(t.y) > 0))
            lock_ = std::fabs(t.x) > std::fabs(t.y) ? 1 : 2;
        if (!h || lock_ == 2) t.x = 0;
        if (!v || lock_ == 1) t.y = 0;
        // Counted from the start of the drag, not from the last step, so damping at an edge does
        // not pile up. A finger moving down lowers the offset and brings earlier content into
        // view.
        CGPoint target{dragStartOffset_.x - t.x, dragStartOffset_.y - t.y};
        setContentOffset(rubberBanded(target));
        return;
    }
    if (state == UIGestureRecognizerStateEnded || state == UIGestureRecognizerStateCancelled) {
        tracking_ = false;
        CGPoint v = pan_->velocityInView(nullptr);
        // The content's offset runs against the finger, hence the minus signs. A locked or
        // unscrollable axis gets no speed.
        CGPoint velocity{canScrollHorizontally() && lock_ != 2 ? -v.x : 0, canScrollVertically() && lock_ != 1 ? -v.y : 0};
        // The rate is the share of speed kept each millisecond, so k is its logarithm per second
        // and is negative. At 0.998 k is about -2, and a release at 1000 points per second would
        // travel about 500. The clamp keeps the rate under 1, where k would be 0 and the division
        // fail.
        double k = 1000 * std::log(std::clamp(decelerationRate, 0.5, 0.99999));
        CGPoint natural{contentOffset().x - velocity.x / k, contentOffset().y - velocity.y / k};
        CGPoint target = clampedOffset(natural);
        if (pagingEnabled) {
            CGSize b = bounds().size;
            // Counts pages from where the content is now. With pages of 320 and an offset of 400,
            // p is 1.25: a flick forward goes to page 2 at 640, while a slow release or a flick
            // back goes to page 1 at 320.
            auto page = [](double offset, double speed, double size, double lo, double hi) {
                if (size <= 0) return offset;
                double p = offset / size;
                double n = speed > 50 ? std::ceil(p) : speed < -50 ? std::floor(p) : std::round(p);
                return std::clamp(n * size, lo, hi);
            };
            CGPoint lo = minimumContentOffset(), hi = maximumContentOffset();
            target = {page(contentOffset().x, velocity.x, b.width, lo.x, hi.x),
                      page(contentOffset().y, velocity.y, b.height, lo.y, hi.y)};
        }
        CGPoint proposed = target;
        // The delegate gets the speed in points per millisecond and may rewrite the target;
        // comparing it with `proposed` below shows whether it did.
        if (d) d->scrollViewWillEndDraggingWithVelocityTargetContentOffset(this, {velocity.x / 1000, velocity.y / 1000},
                                                                         &target);
        bool outside = clampedOffset(contentOffset()) != contentOffset();
        bool fast = std::hypot(velocity.x, velocity.y) > kStopSpeed * 10;
        bool changedTarget = target != proposed;
        bool decelerate = outside || pagingEnabled || changedTarget || fast;
        // Cleared before the delegate is told, so isolated state such as the indicators no longer
        // counts the drag as running.
        dragging_ = false;
        if (d) d->scrollViewDidEndDraggingWillDecelerate(this, decelerate);
        if (!decelerate) {
            updateIndicators(false);
            return;
        }
        decelerating_ = true;
        if (d) d->scrollViewWillBeginDecelerating(this);
        from_ = contentOffset();
        // A page or a target chosen by the delegate comes first and is clamped, so it also brings
        // content back from outside. Next comes a release past an edge, which eases back and
        // ignores the speed. Plain momentum is left for releases inside the range.
        if (pagingEnabled || changedTarget) {
            to_ = clampedOffset(target);
            duration_ = kAnimatedOffsetDuration;
            startMotion(4);
        } else if (outside) {
            to_ = clampedOffset(contentOffset());
            duration_ = kBounceBackDuration;
            startMotion(2);
        } else {
            velocity_ = velocity;
            startMotion(1);
        }
    }
}

// Sets neither from_, to_, velocity_ nor duration_; the caller must have done so. A running timer
// is replaced, so a single one drives the view, and its block holds the view weakly because the
// view keeps the timer.
void UIScrollView::startMotion(int kind) {
    motion_ = kind;
    motionStart_ = PlatformClock::now();
    if (timer_) timer_->invalidate();
    std::weak_ptr<UIScrollView> weak = sharedAs<UIScrollView>();
    timer_ = NSTimer::scheduledTimerWithTimeIntervalRepeatsBlock(kFrameInterval, true, [weak](const std::shared_ptr<NSTimer>&) {
        if (auto s = weak.lock()) s->tick();
    });
}

void UIScrollView::tick() {
    // Places are computed from the time since the start, not added up step by step, so a late tick
    // loses no distance.
    double t = PlatformClock::now() - motionStart_;
    switch (motion_) {
        case 1: {   // momentum: speed falls by the deceleration rate each millisecond
            double r = std::clamp(decelerationRate, 0.5, 0.99999);
            double k = 1000 * std::log(r);
            // f is the share of speed left, and (f - 1) / k the distance covered per unit of
            // starting speed. At 0.998 and 1000 points per second, after 0.1 s f is about 0.819
            // and the content has moved about 91 points.
            double f = std::pow(r, 1000 * t);
            CGPoint p{from_.x + velocity_.x * (f - 1) / k, from_.y + velocity_.y * (f - 1) / k};
            CGPoint c = clampedOffset(p);
            if (c != p) {
                // Past an edge: bounce from it with the speed left, or stop there.
                CGPoint speed{velocity_.x * f, velocity_.y * f};
                if (!bounces) {
                    setContentOffset(c);
                    endMotion(true);
                    return;
                }
                setContentOffset(c);
                // The bounce starts at the edge with a fresh clock, on the same timer. An axis
                // that did not pass its edge gets speed 0 and holds still.
                from_ = c;
                velocity_ = {c.x != p.x ? speed.x : 0, c.y != p.y ? speed.y : 0};
                // Along an axis that stays inside, the momentum's remaining travel is given up.
                motion_ = 5;
                motionStart_ = PlatformClock::now();
                return;
            }
            setContentOffset(p);
            if (std::hypot(velocity_.x * f, velocity_.y * f) < kStopSpeed) endMotion(true);
            return;
        }
        case 5: {   // bounce: a critically damped spring from the edge with the speed it met it at
            double e = std::exp(-kBounceStiffness * t);
            // The excursion peaks 1/12 s after the edge is met: a speed of 1200 points per second
            // carries the content about 37 points past it.
            CGPoint p{from_.x + velocity_.x * t * e, from_.y + velocity_.y * t * e};
            // At t = 0 the content is also at the edge, so closeness alone would end the bounce
            // before it began; only after the peak does being within half a point mean it is over.
            if (t > 1 / kBounceStiffness && std::fabs(p.x - from_.x) < 0.5 && std::fabs(p.y - from_.y) < 0.5) {
                setContentOffset(from_);
                endMotion(true);
                return;
            }
            setContentOffset(p);
            return;
        }
        case 2:
        case 3:
        case 4: {
            // A duration of zero goes straight to the end instead of dividing by it.
            double u = duration_ > 0 ? std::min(1.0, t / duration_) : 1;
            double e = motion_ == 3 ? easeInOut(u) : easeOut(u);
            setContentOffset({from_.x + (to_.x - from_.x) * e, from_.y + (to_.y - from_.y) * e});
            if (u >= 1) endMotion(true);
            return;
        }
        case 6: {   // zoom: the scale and the unscaled offset ease together
            double u = std::min(1.0, t / kAnimatedZoomDuration);
            double e = easeInOut(u);
            double s = zoomFrom_ + (zoomTo_ - zoomFrom_) * e;
            CGPoint o{unscaledFrom_.x + (unscaledTo_.x - unscaledFrom_.x) * e,
                      unscaledFrom_.y + (unscaledTo_.y - unscaledFrom_.y) * e};
            // The scale goes first, so the content has its new size when the offset is set. With
            // the scale going from 1 to 2 and the offset from 0 to 200, the unscaled offset goes
            // from 0 to 100; halfway, 50 at scale 1.5 gives 75.
            applyZoom(s);
            setContentOffset({o.x * s, o.y * s});
            if (u >= 1) endMotion(true);
            return;
        }
        default:
            endMotion(false);
    }
}

// State is cleared before the delegate is called, so the delegate may start a new motion from its
// callback without having it wiped. With `finished` false the motion was interrupted and the
// delegate hears nothing.
void UIScrollView::endMotion(bool finished) {
    int kind = motion_;
    motion_ = 0;
    if (timer_) {
        timer_->invalidate();
        timer_.reset();
    }
    bool wasDecelerating = decelerating_;
    decelerating_ = false;
    zoomBouncing_ = false;
    updateIndicators(dragging_);
    if (!finished) return;
    auto d = delegate_.lock();
    if (!d) return;
    // The kind was saved above because motion_ is already 0. A zoom reports its end with the final
    // scale, a requested scroll as an animation, and what followed a drag as deceleration.
    if (kind == 6) {
        auto view = d->viewForZoomingInScrollView(this);
        d->scrollViewDidEndZoomingWithViewAtScale(this, view.get(), zoomScale_);
    } else if (kind == 3) d->scrollViewDidEndScrollingAnimation(this);
    else if (wasDecelerating) d->scrollViewDidEndDecelerating(this);
}

std::optional<CGPoint> UIScrollView::motionTarget() const {
    // Momentum and bounce have no end stored in to_, and a zoom keeps its own in unscaledTo_, so
    // none of these gives a target.
    if (motion_ == 2 || motion_ == 3 || motion_ == 4) return to_;
    return std::nullopt;
}

// Shifts the content under a drag or motion without stopping it and without telling the delegate.
// The drag's and motion's starting points move by the same dy; otherwise the next pan or tick
// would compute from the old ones and jump back. to_ is not shifted: a caller who needs another
// end passes it as `target`.
void UIScrollView::moveContentOffsetCarryingMotion(double dy, std::optional<CGPoint> target) {
    if (dy != 0) {
        CGRect b = bounds();
        b.origin.y += dy;
        setBounds(b);
        dragStartOffset_.y += dy;
        if (motion_ >= 1 && motion_ <= 5) from_.y += dy;
        updateIndicators(dragging_ || decelerating_ || motion_ != 0);
    }
    if (target && motionTarget()) to_ = *target;
}

void UIScrollView::stopScrolling() {
    if (motion_ != 0) endMotion(false);
}

void UIScrollView::setContentOffsetAnimated(CGPoint offset, bool animated) {
    stopScrolling();
    // Already there: no motion starts, but the delegate is still told of the end, so code waiting
    // for it goes on. The offset is not clamped here.
    if (!animated || offset == contentOffset()) {
        setContentOffset(offset);
        if (animated) {
            if (auto d = delegate_.lock()) d->scrollViewDidEndScrollingAnimation(this);
        }
        return;
    }
    from_ = contentOffset();
    to_ = offset;
    duration_ = kAnimatedOffsetDuration;
    startMotion(3);
}

void UIScrollView::scrollRectToVisibleAnimated(CGRect rect, bool animated) {
    CGRect b = bounds();
    CGPoint o = b.origin;
    // A rectangle wider than the view is lined up at its left edge; otherwise the content moves
    // just far enough. Vertically, in a view 568 high at offset 0, a rectangle from 600 to 644
    // needs an offset of 76.
    if (rect.origin.x < o.x || rect.size.width > b.size.width) o.x = rect.origin.x;
    else if (CGRectGetMaxX(rect) > o.x + b.size.width) o.x = CGRectGetMaxX(rect) - b.size.width;
    if (rect.origin.y < o.y || rect.size.height > b.size.height) o.y = rect.origin.y;
    else if (CGRectGetMaxY(rect) > o.y + b.size.height) o.y = CGRectGetMaxY(rect) - b.size.height;
    o = clampedOffset(o);
    if (o != b.origin) setContentOffsetAnimated(o, animated);
}

bool UIScrollView::scrollToTop() {
    if (!scrollsToTop) return false;
    auto d = delegate_.lock();
    // Only a delegate can refuse; without one the scroll goes ahead, keeping the horizontal
    // offset.
    if (d && !d->scrollViewShouldScrollToTop(this)) return false;
    setContentOffsetAnimated({contentOffset().x, minimumContentOffset().y}, true);
    if (d) d->scrollViewDidScrollToTop(this);
    return true;
}

// Sets the scale as given, with no limits, and leaves the offset to the caller. Without a delegate
// or a view to zoom nothing changes, not even zoomScale_.
void UIScrollView::applyZoom(double s) {
    auto d = delegate_.lock();
    auto view = d ? d->viewForZoomingInScrollView(this) : nullptr;
    if (!view) return;
    zoomScale_ = s;
    CGSize size = view->bounds().size;
    view->setTransform(CGAffineTransformMakeScale(s, s));
    // A transform scales about the centre, so the centre is put at half the scaled size to keep
    // the top left corner at (0, 0). A view of 200 x 100 at scale 2 gets its centre at (200, 100)
    // and the content size 400 x 200.
    view->setCenter({size.width * s / 2, size.height * s / 2});
    setContentSize({size.width * s, size.height * s});
    d->scrollViewDidZoom(this);
}

void UIScrollView::setZoomScaleAnimated(double s, bool animated) {
    // The inner max covers a maximum set below the minimum, for which std::clamp is undefined.
    s = std::clamp(s, minimumZoomScale, std::max(minimumZoomScale, maximumZoomScale));
    auto d = delegate_.lock();
    if (!d || !d->viewForZoomingInScrollView(this)) return;
    CGRect b = bounds();
    double old = zoomScale_ > 0 ? zoomScale_ : 1;
    // The point in the middle of the view, in unscaled content, stays in the middle. In a view 320
    // wide at offset 0, going from 1 to 2 keeps point 160 there: 160 * 2 - 160 gives an offset of
    // 160.
    CGPoint centre{(b.origin.x + b.size.width / 2) / old, (b.origin.y + b.size.height / 2) / old};
    CGPoint offset{centre.x * s - b.size.width / 2, centre.y * s - b.size.height / 2};
    if (animated) {
        startZoomAnimation(s, offset, false);
        return;
    }
    if (motion_ == 6) endMotion(false);
    applyZoom(s);
    // Clamped only after applyZoom(), since the range depends on the content size it sets.
    setContentOffset(clampedOffset(offset));
}

void UIScrollView::zoomToRectAnimated(CGRect rect, bool animated) {
    CGSize b = bounds().size;
    if (rect.size.width <= 0 || rect.size.height <= 0) return;
    // The smaller ratio lets the whole rectangle fit: in a view of 320 x 568, one of 160 x 142
    // allows 2 across and 4 down, so the scale is 2. The rectangle is in unscaled content, and its
    // middle is then brought to the middle of the view.
    double s = std::min(b.width / rect.size.width, b.height / rect.size.height);
    s = std::clamp(s, minimumZoomScale, std::max(minimumZoomScale, maximumZoomScale));
    auto d = delegate_.lock();
    auto view = d ? d->viewForZoomingInScrollView(this) : nullptr;
    if (!view) return;
    CGPoint mid{CGRectGetMidX(rect) * s, CGRectGetMidY(rect) * s};
    CGPoint offset{mid.x - b.width / 2, mid.y - b.height / 2};
    if (animated) {
        startZoomAnimation(s, offset, false);
        return;
    }
    if (motion_ == 6) endMotion(false);
    applyZoom(s);
    setContentOffset(clampedOffset(offset));
    d->scrollViewDidEndZoomingWithViewAtScale(this, view.get(), s);
}

void UIScrollView::startZoomAnimation(double scale, CGPoint offset, bool bouncing) {
    // Must come before the fields below are set, as ending a running motion clears zoomBouncing_
    // and the start values are read from where it stopped.
    stopScrolling();
    auto d = delegate_.lock();
    auto view = d ? d->viewForZoomingInScrollView(this) : nullptr;
    if (!view) return;
    // Where the offset rests once the content has its new size.
    CGSize size = view->bounds().size;
    CGSize b = bounds().size;
    CGPoint lo = minimumContentOffset();
    // contentSize_ still has the old scale here, so maximumContentOffset() would give the wrong
    // limit; the range is worked out for the size the content will have.
    CGPoint hi{std::max(size.width * scale + contentInset_.right - b.width, lo.x),
               std::max(size.height * scale + contentInset_.bottom - b.height, lo.y)};
    offset = {std::clamp(offset.x, lo.x, hi.x), std::clamp(offset.y, lo.y, hi.y)};
    zoomFrom_ = zoomScale_ > 0 ? zoomScale_ : scale;
    zoomTo_ = scale;
    CGPoint o = contentOffset();
    unscaledFrom_ = zoomFrom_ > 0 ? CGPoint{o.x / zoomFrom_, o.y / zoomFrom_} : CGPointZero;
    unscaledTo_ = scale > 0 ? CGPoint{offset.x / scale, offset.y / scale} : CGPointZero;
    zoomBouncing_ = bouncing;
    startMotion(6);
}

void UIScrollView::handlePinch() {
    auto d = delegate_.lock();
    auto view = d ? d->viewForZoomingInScrollView(this) : nullptr;
    if (!view) return;
    auto state = pinch_->state();
    double lo = minimumZoomScale, hi = std::max(minimumZoomScale, maximumZoomScale);
    if (state == UIGestureRecognizerStateBegan) {
        // No range to zoom in: the pinch does nothing (a scale of zero would hide the view).
        if (!(maximumZoomScale > minimumZoomScale)) return;
        stopScrolling();
        zooming_ = true;
        pinchStartScale_ = zoomScale_;
        d->scrollViewWillBeginZoomingWithView(this, view.get());
    }
    // A pinch refused at its start stays refused for its later states.
    if (!zooming_) return;
    if (state == UIGestureRecognizerStateBegan || state == UIGestureRecognizerStateChanged) {
        // The scale counts from the start of the pinch, so it multiplies the scale saved then.
        // With limits 1 and 3 and bouncesZoom on, a pinch may go from 0.5 to 4.5; with it off it
        // stops at the limits.
        double s = pinchStartScale_ * pinch_->scale();
        if (!bouncesZoom) s = std::clamp(s, lo, hi);
        else s = std::clamp(s, lo * 0.5, hi * 1.5);
        setZoomScale(s);
        if (s < lo || s > hi) applyZoom(s);   // allowed past the limits while the fingers are down
    } else if (state == UIGestureRecognizerStateEnded || state == UIGestureRecognizerStateCancelled) {
        zooming_ = false;
        if (zoomScale_ < lo || zoomScale_ > hi) {
            // Eases back to the limit it passed; the end of the zoom is told when it gets there.
            double target = std::clamp(zoomScale_, lo, hi);
            CGRect b = bounds();
            // Finds the content point in the middle of the view at the overshot scale, so the ease
            // back to the limit closes in around that point.
            CGPoint centre{(b.origin.x + b.size.width / 2) / zoomScale_, (b.origin.y + b.size.height / 2) / zoomScale_};
            startZoomAnimation(target, {centre.x * target - b.size.width / 2, centre.y * target - b.size.height / 2}, true);
            return;
        }
        setZoomScale(zoomScale_);
        d->scrollViewDidEndZoomingWithViewAtScale(this, view.get(), zoomScale_);
    }
}
