/*
 * Keeps a coloured strip behind the bar's content on the systems that pass the version test in
 * layoutSubviews. The first layout creates it, and every layout fits it to the bar and the status
 * bar. Each override that adds a subview lets the platform insert it first and then puts the strip
 * back at index 1; without a strip that second step does nothing.
 */
#include "Classes/Views/HXNavigationBar.h"

#include "Classes/Views/NSObject+HXAdditions.h"

#include "Platform/UIKit/UIApplication.h"

namespace {
CGFloat statusBarHeight() {
    CGRect f = UIApplication::sharedApplication()->statusBarFrame();
    // The frame's sides may be swapped in landscape, so the shorter one is the height: 320 by 20
    // and 20 by 320 both give 20.
    return std::min(f.size.width, f.size.height);
}
}  // namespace

void HXNavigationBar::layoutSubviews() {
    UINavigationBar::layoutSubviews();
    if (!navBackground_ && NSObjectHXAdditions::isIOS7OrHigher() && !NSObjectHXAdditions::isIOS703OrHigher()) {
        navBackground_ = HXView::create(CGRectZero);
        navBackground_->setUserInteractionEnabled(false);
        navBackground_->setOpaque(true);
        navBackground_->setBackgroundColor(UIColor::colorWithRedGreenBlueAlpha(0.153, 0.639, 0.941, 0.7));
        navBackground_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    }
    if (navBackground_) {
        CGRect b = bounds();
        CGFloat s = statusBarHeight();
        // The strip starts above the bar: a 44 point bar under a 20 point status bar gives y = -20
        // and height 64.
        navBackground_->setFrame(CGRectMake(b.origin.x, b.origin.y - s, b.size.width, b.size.height + s));
        UINavigationBar::insertSubviewAtIndex(navBackground_, 1);
    }
}

void HXNavigationBar::keepStripInPlace(const std::shared_ptr<UIView>& inserted) {
    if (navBackground_ && inserted != navBackground_) UINavigationBar::insertSubviewAtIndex(navBackground_, 1);
}

void HXNavigationBar::addSubview(std::shared_ptr<UIView> view) {
    // The argument is moved into the base call, but keepStripInPlace still has to compare it with
    // the strip.
    auto v = view;
    UINavigationBar::addSubview(std::move(view));
    keepStripInPlace(v);
}

void HXNavigationBar::insertSubviewAtIndex(std::shared_ptr<UIView> view, size_t index) {
    auto v = view;
    UINavigationBar::insertSubviewAtIndex(std::move(view), index);
    keepStripInPlace(v);
}

void HXNavigationBar::insertSubviewAboveSubview(std::shared_ptr<UIView> view, const std::shared_ptr<UIView>& sibling) {
    auto v = view;
    UINavigationBar::insertSubviewAboveSubview(std::move(view), sibling);
    keepStripInPlace(v);
}

void HXNavigationBar::insertSubviewBelowSubview(std::shared_ptr<UIView> view, const std::shared_ptr<UIView>& sibling) {
    auto v = view;
    UINavigationBar::insertSubviewBelowSubview(std::move(view), sibling);
    keepStripInPlace(v);
}

void HXNavigationBar::setHuxloBackgroundHidden(bool hidden) {
    if (navBackground_) navBackground_->setHidden(hidden);
}
