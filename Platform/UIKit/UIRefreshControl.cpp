/*
 * Watches its scroll view's offset and switches to refreshing once a drag pulls the content far
 * enough. The scroll view reports each movement through tableDidScroll, which also remembers it
 * for later inset changes. Refreshing widens the top inset to keep the spinner in view, and ending
 * it narrows the inset again.
 */
#include "Platform/UIKit/UIRefreshControl.h"

#include "Platform/UIKit/UIActivityIndicatorView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIScrollView.h"

// The negative y puts the control just above the content's top edge, out of sight until pulled.
UIRefreshControl::UIRefreshControl() : UIControl(CGRectMake(0, -kTriggerDistance, 320, kTriggerDistance)) {
    setBackgroundColor(UIColor::clearColor());
    setOpaque(false);
    spinner_ = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyleGray);
    spinner_->setHidesWhenStopped(false);
    addSubview(spinner_);
    label_ = UILabel::create();
    label_->setFont(UIFont::systemFontOfSize(12));
    label_->setTextAlignment(NSTextAlignmentCenter);
    label_->setBackgroundColor(UIColor::clearColor());
    label_->setOpaque(false);
    label_->setTextColor(UIColor::grayColor());
    addSubview(label_);
}

void UIRefreshControl::setAttributedTitle(const std::string& t) {
    title_ = t;
    label_->setText(t);
    setNeedsLayout();
}

void UIRefreshControl::layoutSubviews() {
    CGRect b = bounds();
    CGSize s = spinner_->frame().size;
    // A title reserves 16 points, which moves the spinner up by 8.
    double labelHeight = title_.empty() ? 0 : 16;
    spinner_->setFrame({{std::floor((b.size.width - s.width) / 2), std::floor((b.size.height - s.height - labelHeight) / 2)}, s});
    label_->setFrame({{0, b.size.height - labelHeight - 4}, {b.size.width, labelHeight}});
}

void UIRefreshControl::beginRefreshing() {
    if (refreshing_) return;
    // Set before the inset changes, so a scroll report caused by that change cannot trigger again.
    refreshing_ = true;
    spinner_->startAnimating();
    if (scrollView_) {
        UIEdgeInsets i = scrollView_->contentInset();
        i.top += kTriggerDistance;
        scrollView_->setContentInset(i);
    }
}

void UIRefreshControl::endRefreshing() {
    if (!refreshing_) return;
    refreshing_ = false;
    spinner_->stopAnimating();
    if (scrollView_) {
        UIEdgeInsets i = scrollView_->contentInset();
        i.top -= kTriggerDistance;
        // Tests against the reduced inset: going from 60 to 0, an offset of -60 counts as the top
        // and scrolls back to 0, while a reader at 200 stays put.
        bool atTop = scrollView_->contentOffset().y <= -i.top;
        scrollView_->setContentInset(i);
        if (atTop && !scrollView_->isDragging()) scrollView_->setContentOffsetAnimated({0, -i.top}, true);
    }
}

void UIRefreshControl::tableDidScroll(UIScrollView* scrollView) {
    scrollView_ = scrollView;
    if (refreshing_ || !scrollView->isDragging() || !isEnabled()) return;
    // With a top inset of 64, an offset of -124 means 60 points pulled, just enough.
    double pulled = -(scrollView->contentOffset().y + scrollView->contentInset().top);
    if (pulled >= kTriggerDistance) {
        // Refreshing starts before the action is sent, so a handler may call endRefreshing at
        // once.
        beginRefreshing();
        sendActionsForControlEvents(UIControlEventValueChanged);
    }
}
