/*
 * Compares a scroll view's offset with its largest value, content height - frame height + bottom
 * inset, and moves it to either end.
 */
#include "Classes/Views/UIScrollView+HXAdditions.h"

namespace UIScrollViewHXAdditions {

namespace {
bool nearBottom(const UIScrollView& s, double margin) {
    double C = s.contentSize().height, F = s.frame().size.height;
    double T = s.contentInset().top, B = s.contentInset().bottom;
    double y = s.contentOffset().y;
    if (C < F) return true;
    if (C <= F - B - T) return false;
    // With C 1000, F 500 and B 50 the largest offset is 550, so a margin of 150 accepts y from 400
    // up.
    return y >= C - (F - B) - margin;
}
}  // namespace

bool isNearBottom(const UIScrollView& scrollView) { return nearBottom(scrollView, 150); }
bool isReallyNearBottom(const UIScrollView& scrollView) { return nearBottom(scrollView, 50); }

void scrollToTopAnimated(UIScrollView& s, bool animated) {
    s.setContentOffsetAnimated({0, -s.contentInset().top}, animated);
}

bool scrollToBottomAnimated(UIScrollView& s, bool animated) {
    double C = s.contentSize().height, F = s.frame().size.height;
    double T = s.contentInset().top, B = s.contentInset().bottom;
    // At equality the target C - F + B is exactly -T, the top position; shorter content would be
    // pushed below it.
    if (C < F - B - T) return false;
    s.setContentOffsetAnimated({0, C - F + B}, animated);
    return true;
}

}  // namespace UIScrollViewHXAdditions
