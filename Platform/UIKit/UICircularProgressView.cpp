#include "Platform/UIKit/UICircularProgressView.h"

#include "Platform/Foundation/NSTimer.h"
#include "Platform/Foundation/PlatformClock.h"
#include "Platform/UIKit/UIGraphics.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>

UICircularProgressView::UICircularProgressView(CGRect frame) : UIView(frame) {
    setOpaque(false);
    setBackgroundColor(UIColor::clearColor());
    setUserInteractionEnabled(false);
    progressTint_ = UIColor::whiteColor();
    trackTint_ = UIColor::colorWithWhiteAlpha(0.3, 1);
}

UICircularProgressView::~UICircularProgressView() {
    if (timer_) timer_->invalidate();
}

void UICircularProgressView::setProgressTintColor(UIColorPtr c) {
    progressTint_ = std::move(c);
    setNeedsDisplay();
}

void UICircularProgressView::setTrackTintColor(UIColorPtr c) {
    trackTint_ = std::move(c);
    setNeedsDisplay();
}

void UICircularProgressView::setProgressAnimated(double p, bool animated) {
    p = std::isfinite(p) ? std::clamp(p, 0.0, 1.0) : 0.0;
    target_ = p;
    if (timer_) {
        timer_->invalidate();
        timer_.reset();
    }
    if (!animated || p == shown_) {
        shown_ = p;
        setNeedsDisplay();
        return;
    }
    from_ = shown_;
    startTime_ = PlatformClock::now();
    std::weak_ptr<UICircularProgressView> weak = sharedAs<UICircularProgressView>();
    timer_ = NSTimer::scheduledTimerWithTimeIntervalRepeatsBlock(1.0 / 60.0, true, std::function<void()>([weak] {
        if (auto v = weak.lock()) v->tick();
    }));
}

void UICircularProgressView::tick() {
    double t = (PlatformClock::now() - startTime_) / kAnimationDuration;
    if (t >= 1) {
        shown_ = target_;
        if (timer_) timer_->invalidate();
        timer_.reset();
    } else {
        double eased = 1 - (1 - t) * (1 - t);
        shown_ = from_ + (target_ - from_) * eased;
    }
    setNeedsDisplay();
}

CGSize UICircularProgressView::sizeThatFits(CGSize) const { return {40, 40}; }

void UICircularProgressView::drawRect(CGRect) {
    cairo_t* cr = UIGraphicsGetCurrentCairo();
    if (!cr) return;
    CGRect b = bounds();
    double side = std::min(b.size.width, b.size.height);
    if (side <= 0) return;
    double thickness = std::max(1.0, side * thicknessRatio);
    double cx = b.size.width / 2, cy = b.size.height / 2, radius = side / 2 - thickness / 2;
    auto set = [cr](const UIColorPtr& c) {
        auto cg = c->CGColor();
        cairo_set_source_rgba(cr, cg.red(), cg.green(), cg.blue(), cg.alpha());
    };
    cairo_set_line_width(cr, thickness);
    if (trackTint_) {
        set(trackTint_);
        cairo_new_path(cr);
        cairo_arc(cr, cx, cy, radius, 0, 2 * M_PI);
        cairo_stroke(cr);
    }
    if (progressTint_ && shown_ > 0) {
        set(progressTint_);
        cairo_new_path(cr);
        cairo_arc(cr, cx, cy, radius, -M_PI / 2, -M_PI / 2 + 2 * M_PI * shown_);
        cairo_stroke(cr);
    }
}
