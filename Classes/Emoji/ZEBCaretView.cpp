/*
 * Draws the text caret and the two ends of a selection. The caret is a bar whose blinking is a
 * layer animation, started when it enters a superview or the app becomes active and stopped by
 * show. The selection view stretches between two caret rectangles and holds a bar at each end,
 * while the round handles live in a separate reference view and so have to be moved and removed
 * along with it.
 */
#include "Classes/Emoji/ZEBCaretView.h"

#include "Classes/Emoji/ZEBTextView.h"
#include "Classes/Views/UIView+HXAdditions.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/UIKit/CAAnimation.h"
#include "Platform/UIKit/CALayer.h"
#include "Platform/UIKit/UIApplicationLifecycle.h"

#include <limits>

ZEBCaretView::ZEBCaretView(CGRect frame) : UIView(frame) {
    setBackgroundColor(ZEBTextView::caretColor());
    setClipsToBounds(true);
    layer()->setMasksToBounds(true);
    // The base constructor took the caller's size; only the origin is kept.
    UIView::setFrame({frame.origin, {kWidth, kHeight}});
}

ZEBCaretView::~ZEBCaretView() { NSNotificationCenter::defaultCenter().removeObserver(this); }

std::shared_ptr<ZEBCaretView> ZEBCaretView::create(CGRect frame) {
    auto v = std::make_shared<ZEBCaretView>(frame);
    std::weak_ptr<ZEBCaretView> weak = v;
    // Registered here because a weak pointer needs the shared owner to exist first. The block
    // holds it weakly, so the notification centre does not keep the caret alive. The system drops
    // running animations in the background, hence the restart on activation.
    NSNotificationCenter::defaultCenter().addObserver(v.get(), UIApplicationDidBecomeActiveNotification, nullptr,
                                                      [weak](const NSNotification&) {
                                                          if (auto self = weak.lock()) self->delayBlink();
                                                      });
    return v;
}

// Without the animation the layer shows its own opacity, so the caret stays solid until delayBlink
// runs again.
void ZEBCaretView::show() { layer()->removeAllAnimations(); }

void ZEBCaretView::delayBlink() {
    auto blink = CAKeyframeAnimation::animationWithKeyPath("opacity");
    // Four evenly spaced values over one second: lit for about the first third, fading in the
    // second, dark in the last.
    blink->values = {1.0, 1.0, 0.0, 0.0};
    blink->calculationMode = kCAAnimationCubic;
    blink->duration = 1.0;
    // Until the delayed start the caret stays solid, since the animation does not fill backwards.
    blink->beginTime = CACurrentMediaTime() + kBlinkDelay;
    blink->repeatCount = std::numeric_limits<float>::max();
    blink->fillBackwards = false;
    // The fixed key makes a repeated call replace the running blink and begin the delay again,
    // rather than stack a second one.
    layer()->addAnimationForKey(blink, "BlinkAnimation");
}

void ZEBCaretView::didMoveToSuperview() {
    // Runs on removal too, when there is no superview and the blink is dropped.
    if (superview())
        delayBlink();
    else
        layer()->removeAllAnimations();
}

void ZEBCaretView::setFrame(CGRect frame) { UIView::setFrame({frame.origin, {kWidth, kHeight}}); }

ZEBSelectionView::ZEBSelectionView(CGRect frame) : UIView(frame) {
    setBackgroundColor(UIColor::clearColor());
    setUserInteractionEnabled(false);
}

std::shared_ptr<ZEBSelectionView> ZEBSelectionView::create(CGRect frame) { return std::make_shared<ZEBSelectionView>(frame); }

// Both rectangles are in the superview's coordinates, so the view must be added before this is
// called; otherwise nothing happens.
void ZEBSelectionView::setBeginCaretEndCaret(CGRect begin, CGRect end) {
    auto parent = superview();
    if (!parent) return;
    // The view spans from the start caret to the end caret (y down: its top at the start's top).
    setFrame(CGRectMake(begin.origin.x, begin.origin.y, end.origin.x - begin.origin.x,
                        end.origin.y + end.size.height - begin.origin.y));
    // Converted only after the frame is set, as the result depends on it. Carets 2 by 20 at (40,
    // 100) and (90, 140) give a frame 50 by 60 at (40, 100), and local origins (0, 0) and (50,
    // 40).
    CGRect b = parent->convertRectToView(begin, this), e = parent->convertRectToView(end, this);
    if (!leftCaret) {
        leftCaret = UIView::create(CGRectZero);
        leftCaret->setBackgroundColor(ZEBTextView::caretColor());
        addSubview(leftCaret);
    }
    if (!rightCaret) {
        rightCaret = UIView::create(CGRectZero);
        rightCaret->setBackgroundColor(ZEBTextView::caretColor());
        addSubview(rightCaret);
    }
    leftCaret->setFrame(CGRectMake(b.origin.x - kStartBarShift, b.origin.y, b.size.width, b.size.height));
    rightCaret->setFrame(e);
    auto makeDot = [] {
        auto dot = HXView::create(CGRectMake(0, 0, kHandleSide, kHandleSide));
        dot->setBackgroundColor(UIColor::clearColor());
        dot->setOpaque(false);
        dot->setDrawBlock([](HXView& v, CGContext& ctx) {
            // A radius of half the height turns the square bounds into a circle.
            CGMutablePathRef path = UIViewHXAdditions::newRoundedPathForRectWithRadius(v.bounds(), v.bounds().size.height / 2);
            ctx.setFillColor(ZEBTextView::caretColor()->CGColor());
            ctx.addPath(*path);
            ctx.fillPath();
        });
        return dot;
    };
    auto ref = referenceView();
    // Without a reference view the bars are still placed, but the handles are left alone.
    if (!ref) return;
    if (!leftDot) {
        leftDot = makeDot();
        ref->addSubview(leftDot);
    }
    if (!rightDot) {
        rightDot = makeDot();
        ref->addSubview(rightDot);
    }
    CGRect lb = leftCaret->frame(), rb = rightCaret->frame();
    // Centred across the start bar, with its bottom edge kHandleOverlap below the bar's top so the
    // two join.
    CGRect l = CGRectMake(lb.origin.x + b.size.width / 2 - kHandleSide / 2, lb.origin.y - kHandleSide + kHandleOverlap, kHandleSide,
                          kHandleSide);
    // The mirror image at the end bar: the handle hangs from the bar's bottom, overlapping it by
    // the same amount.
    CGRect r = CGRectMake(e.origin.x + b.size.width / 2 - kHandleSide / 2, CGRectGetMaxY(rb) - kHandleOverlap, kHandleSide,
                          kHandleSide);
    leftDot->setFrame(convertRectToView(l, ref.get()));
    rightDot->setFrame(convertRectToView(r, ref.get()));
}

void ZEBSelectionView::removeFromSuperviewWithHandles() {
    // The handles are not subviews of this view, so removing it alone would leave them on screen.
    if (leftDot) leftDot->removeFromSuperview();
    if (rightDot) rightDot->removeFromSuperview();
    removeFromSuperview();
}
