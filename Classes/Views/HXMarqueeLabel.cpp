/*
 * Scrolls text that is too wide by moving two identical inner labels in one linear animation and
 * then putting them back at rest. The setters feed both copies, and layoutSubviews measures the
 * text to choose between the masked pair and one centred label. startMarqueeAnimation schedules
 * animateMarquee as a delayed request, and the completion of a pass may schedule the next.
 * animating_ keeps layout away from moving frames, while pass_ tells a completion whether its pass
 * is still the current one.
 */
#include "Classes/Views/HXMarqueeLabel.h"

#include "Platform/Foundation/NSObjectPerform.h"
#include "Platform/Text/NSStringDrawing.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIImageDrawing.h"
#include "Platform/UIKit/UIScreen.h"

#include <cmath>

HXMarqueeLabel::HXMarqueeLabel(CGRect frame) : UILabel(frame) {
    firstTextView_ = UILabel::create(CGRectZero);
    secondTextView_ = UILabel::create(CGRectZero);
    UILabel::setBackgroundColor(UIColor::clearColor());
    firstTextView_->setBackgroundColor(UIColor::clearColor());
    secondTextView_->setBackgroundColor(UIColor::clearColor());
}

// Pending requests are keyed by this raw address, so they are dropped before another object can
// get the same address.
HXMarqueeLabel::~HXMarqueeLabel() { cancelPreviousPerformRequests(static_cast<const void*>(this)); }

void HXMarqueeLabel::setText(const std::string& t) {
    UILabel::setText(t);
    firstTextView_->setText(t);
    secondTextView_->setText(t);
    setNeedsLayout();
    setNeedsDisplay();
}

void HXMarqueeLabel::setTextColor(UIColorPtr c) {
    UILabel::setTextColor(c);
    firstTextView_->setTextColor(c);
    secondTextView_->setTextColor(c);
    setNeedsDisplay();
}

void HXMarqueeLabel::setFont(const UIFont& f) {
    UILabel::setFont(f);
    firstTextView_->setFont(f);
    secondTextView_->setFont(f);
    setNeedsLayout();
    setNeedsDisplay();
}

void HXMarqueeLabel::setShadowColor(UIColorPtr c) {
    UILabel::setShadowColor(c);
    firstTextView_->setShadowColor(c);
    secondTextView_->setShadowColor(c);
    setNeedsDisplay();
}

void HXMarqueeLabel::setShadowOffset(CGSize s) {
    UILabel::setShadowOffset(s);
    firstTextView_->setShadowOffset(s);
    secondTextView_->setShadowOffset(s);
    setNeedsDisplay();
}

void HXMarqueeLabel::setBackgroundColor(UIColorPtr c) {
    UILabel::setBackgroundColor(c);
    if (firstTextView_) firstTextView_->setBackgroundColor(c);
    if (secondTextView_) secondTextView_->setBackgroundColor(c);
    setNeedsDisplay();
}

CGSize HXMarqueeLabel::measuredText() const {
    std::string t = text();
    if (t.empty()) return CGSizeZero;
    // Measured against 1000 points instead of the label's own width, so the result can exceed the
    // label; that is how layoutSubviews and startMarqueeAnimation recognise text that must scroll.
    return NSStringDrawing::sizeWithFontForWidth(t, font(), 1000, NSLineBreakByTruncatingTail);
}

void HXMarqueeLabel::layoutSubviews() {
    UILabel::layoutSubviews();
    CGSize t = measuredText();
    CGRect b = bounds();
    CGFloat y = std::floor((b.size.height - t.height) / 2);
    if (t.width > b.size.width) {
        // During a pass the frames belong to the animation; setting them here would make the text
        // jump.
        if (!animating_) {
            firstTextView_->setFrame(CGRectMake(15, y, t.width, t.height));
            // The second copy follows 15 points after the first: text 200 wide spans 15 to 215,
            // and its copy begins at 230.
            secondTextView_->setFrame(CGRectMake(t.width + 30, y, t.width, t.height));
        }
        if (firstTextView_->superviewPointer() != this) addSubview(firstTextView_);
        if (secondTextView_->superviewPointer() != this) addSubview(secondTextView_);
        auto l = layer();
        CGRect lb = l->bounds();
        auto mask = std::make_shared<CALayer>();
        UIImageDrawing::setLayerContents(*mask, marqueeMaskImageForSize(lb.size));
        mask->setBounds(lb);
        CGPoint p = l->position();
        mask->setPosition(CGPointMake(p.x - frame().origin.x, p.y));
        l->setMask(mask);
    } else {
        firstTextView_->setFrame(CGRectMake(std::floor((b.size.width - t.width) / 2), y, t.width, t.height));
        if (firstTextView_->superviewPointer() != this) addSubview(firstTextView_);
        // The second copy and the mask may be left over from an earlier, longer text.
        secondTextView_->removeFromSuperview();
        layer()->setMask(nullptr);
    }
    setNeedsDisplay();
}

std::shared_ptr<UIImage> HXMarqueeLabel::marqueeMaskImageForSize(CGSize size) {
    double scale = UIScreen::mainScreen()->scale();
    UIGraphicsBeginImageContextWithOptions(size, false, scale > 0 ? scale : 1.0);
    if (auto ctx = UIGraphicsGetCurrentContext()) {
        CGFloat w = size.width, h = size.height;
        ctx->setFillColor(CGColor::blackColor());
        ctx->fillRect(CGRectMake(15, 0, w - 30, h));
        // A layer mask uses only alpha. It rises from 0 to 1 over the first 15 points and falls
        // back over the last 15; each clip confines its gradient, and restoring the state lifts
        // that clip before the next drawing.
        auto in = CGGradient::createWithColors({CGColor::gray(0, 0), CGColor::gray(0, 1)}, {0, 1});
        ctx->saveGState();
        ctx->clipToRect(CGRectMake(0, 0, 15, h));
        ctx->drawLinearGradient(*in, {0, h / 2}, {15, h / 2}, 0);
        ctx->restoreGState();
        auto out = CGGradient::createWithColors({CGColor::gray(0, 1), CGColor::gray(0, 0)}, {0, 1});
        ctx->saveGState();
        ctx->clipToRect(CGRectMake(w - 15, 0, 15, h));
        ctx->drawLinearGradient(*out, {w - 15, h / 2}, {w, h / 2}, 0);
        ctx->restoreGState();
    }
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

void HXMarqueeLabel::startMarqueeAnimation() {
    if (!(measuredText().width > bounds().size.width)) return;
    // At most one request is pending: a repeated call restarts the 3 second wait instead of
    // queueing another pass.
    cancelPreviousPerformRequests(static_cast<const void*>(this), "animateMarquee", nullptr);
    std::weak_ptr<HXMarqueeLabel> weak = sharedAs<HXMarqueeLabel>();
    performAfterDelay(static_cast<const void*>(this), "animateMarquee", 3.0, [weak] {
        if (auto self = weak.lock()) self->animateMarquee();
    });
    setNeedsDisplay();
}

void HXMarqueeLabel::stopMarqueeAnimation() {
    ++pass_;   // the stopped pass's completion must not schedule another
    animating_ = false;
    cancelPreviousPerformRequests(static_cast<const void*>(this), "animateMarquee", nullptr);
    layer()->removeAllAnimations();
    firstTextView_->layer()->removeAllAnimations();
    secondTextView_->layer()->removeAllAnimations();
    // With animating_ now false, the next layout returns both copies to their resting frames.
    setNeedsLayout();
    setNeedsDisplay();
}

void HXMarqueeLabel::animateMarquee() {
    if (animating_) stopMarqueeAnimation();
    cancelPreviousPerformRequests(static_cast<const void*>(this), "animateMarquee", nullptr);
    // The width is read from the first copy's frame below, so a layout still due after a new text
    // or a stop has to happen first.
    layoutIfNeeded();
    CGRect first = firstTextView_->frame();
    if (!(first.size.width > bounds().size.width)) return;
    animating_ = true;
    unsigned pass = ++pass_;
    // Start from the resting positions.
    firstTextView_->setFrame(CGRectMake(15, first.origin.y, first.size.width, first.size.height));
    secondTextView_->setFrame(CGRectMake(first.size.width + 30, first.origin.y, first.size.width, first.size.height));
    auto self = sharedAs<HXMarqueeLabel>();
    std::weak_ptr<HXMarqueeLabel> weak = self;
    CGFloat w = first.size.width;
    // Both copies travel w + 15 points in w / 40 seconds. For w = 200 that is 5 s, the first going
    // from 15 to -200 and the second from 230 to 15.
    UIView::animateWithDurationDelayOptionsAnimationsCompletion(
        w / 40.0, 0, UIViewAnimationOptionCurveLinear | UIViewAnimationOptionAllowUserInteraction,
        [self, w] {
            CGRect a = self->firstTextView_->frame();
            self->firstTextView_->setFrame(CGRectMake(-w, a.origin.y, a.size.width, a.size.height));
            CGRect b = self->secondTextView_->frame();
            self->secondTextView_->setFrame(CGRectMake(15, b.origin.y, b.size.width, b.size.height));
        },
        [weak, pass, w](bool) {
            auto self = weak.lock();
            // A stop or a later pass has changed pass_ by now, and this outdated completion must
            // leave the frames and animating_ alone.
            if (!self || self->pass_ != pass) return;
            CGRect a = self->firstTextView_->frame();
            // The jump back is not seen, because the second copy has just arrived at 15 with the
            // same text.
            self->firstTextView_->setFrame(CGRectMake(15, a.origin.y, a.size.width, a.size.height));
            CGRect b = self->secondTextView_->frame();
            self->secondTextView_->setFrame(CGRectMake(w + 30, b.origin.y, b.size.width, b.size.height));
            self->animating_ = false;
            if (self->repeatAnimation_) self->startMarqueeAnimation();
        });
}
