#pragma once
// A row of dots, one per page, the current one highlighted; a tap right of the current dot moves
// to the next page, left of it to the previous one, and sends value-changed.

#include "Platform/UIKit/UIControl.h"

class UIPageControl : public UIControl {
public:
    explicit UIPageControl(CGRect frame = CGRectZero);
    static std::shared_ptr<UIPageControl> create(CGRect frame = CGRectZero) { return std::make_shared<UIPageControl>(frame); }

    NSInteger numberOfPages() const { return pages_; }
    void setNumberOfPages(NSInteger n);
    NSInteger currentPage() const { return current_; }
    void setCurrentPage(NSInteger p);
    bool hidesForSinglePage() const { return hidesForSinglePage_; }
    void setHidesForSinglePage(bool h);
    UIColorPtr pageIndicatorTintColor() const { return pageTint_; }
    void setPageIndicatorTintColor(UIColorPtr c);
    UIColorPtr currentPageIndicatorTintColor() const { return currentTint_; }
    void setCurrentPageIndicatorTintColor(UIColorPtr c);
    bool defersCurrentPageDisplay = false;
    void updateCurrentPageDisplay() { setNeedsDisplay(); }

    // 7-point dots 9 points apart, 37 points high.
    static CGSize sizeForNumberOfPages(NSInteger n);
    CGPoint centerOfDot(NSInteger page) const;

    void drawRect(CGRect rect) override;
    CGSize sizeThatFits(CGSize size) const override { return sizeForNumberOfPages(pages_); }
    void endTrackingWithTouch(UITouch* touch, UIEvent* event) override;

private:
    void updateVisibility();
    NSInteger pages_ = 0;
    NSInteger current_ = 0;
    bool hidesForSinglePage_ = false;
    UIColorPtr pageTint_;
    UIColorPtr currentTint_;
};
