#include "Platform/UIKit/UIPageControl.h"

#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UITouch.h"

#include <algorithm>

UIPageControl::UIPageControl(CGRect frame) : UIControl(frame) {
    pageTint_ = UIColor::colorWithWhiteAlpha(1, 0.2);
    currentTint_ = UIColor::whiteColor();
    setOpaque(false);
    setContentMode(UIViewContentModeRedraw);
}

void UIPageControl::setNumberOfPages(NSInteger n) {
    pages_ = std::max<NSInteger>(0, n);
    current_ = std::clamp<NSInteger>(current_, 0, std::max<NSInteger>(0, pages_ - 1));
    updateVisibility();
    setNeedsDisplay();
}

void UIPageControl::setCurrentPage(NSInteger p) {
    current_ = std::clamp<NSInteger>(p, 0, std::max<NSInteger>(0, pages_ - 1));
    setNeedsDisplay();
}

void UIPageControl::setHidesForSinglePage(bool h) {
    hidesForSinglePage_ = h;
    updateVisibility();
}

void UIPageControl::updateVisibility() { setHidden(hidesForSinglePage_ && pages_ <= 1); }

void UIPageControl::setPageIndicatorTintColor(UIColorPtr c) {
    pageTint_ = c ? c : UIColor::colorWithWhiteAlpha(1, 0.2);
    setNeedsDisplay();
}

void UIPageControl::setCurrentPageIndicatorTintColor(UIColorPtr c) {
    currentTint_ = c ? c : UIColor::whiteColor();
    setNeedsDisplay();
}

CGSize UIPageControl::sizeForNumberOfPages(NSInteger n) {
    if (n <= 0) return {0, 37};
    return {double(n) * 7 + double(n - 1) * 9, 37};
}

CGPoint UIPageControl::centerOfDot(NSInteger page) const {
    CGRect b = bounds();
    double total = sizeForNumberOfPages(pages_).width;
    double x0 = (b.size.width - total) / 2;
    return {x0 + double(page) * 16 + 3.5, b.size.height / 2};
}

void UIPageControl::endTrackingWithTouch(UITouch* touch, UIEvent* event) {
    if (!touch || pages_ <= 1) return;
    double x = touch->locationInView(this).x;
    NSInteger next = current_ + (x > centerOfDot(current_).x ? 1 : -1);
    next = std::clamp<NSInteger>(next, 0, pages_ - 1);
    if (next == current_) return;
    current_ = next;
    if (!defersCurrentPageDisplay) setNeedsDisplay();
    sendActionsForControlEvents(UIControlEventValueChanged, event);
}

void UIPageControl::drawRect(CGRect) {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    for (NSInteger i = 0; i < pages_; ++i) {
        CGPoint c = centerOfDot(i);
        ctx->setFillColor((i == current_ ? currentTint_ : pageTint_)->CGColor());
        ctx->fillEllipseInRect(CGRectMake(c.x - 3.5, c.y - 3.5, 7, 7));
    }
}
