/*
 * Shows a title, a message and buttons in a dimmed window of its own, centred on the screen.
 * show() has build() make the labels and buttons, measures them with sizeThatFits() and then lays
 * them out; both steps add up the same heights, so a change to one needs the same change in the
 * other. A tap on a button runs tapped(), which tells the delegate and then dismisses. Indices
 * follow titles_, not the places on the screen.
 */
#include "Platform/UIKit/UIAlertView.h"

#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIWindow.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kWidth = 270;
constexpr double kButtonHeight = 44;
// Strong references, newest last, that keep each alert alive while it shows even if its caller
// lets go.
std::vector<std::shared_ptr<UIAlertView>>& shownAlerts() {
    static std::vector<std::shared_ptr<UIAlertView>> list;
    return list;
}
}  // namespace

UIAlertView::UIAlertView(const std::string& title, const std::string& message,
                         std::weak_ptr<UIAlertViewDelegate> delegate, const std::string& cancelButtonTitle,
                         const std::vector<std::string>& otherButtonTitles)
    : UIView(CGRectMake(0, 0, kWidth, 100)), title_(title), message_(message), delegate_(std::move(delegate)) {
    // A cancel title takes index 0 and the others follow from 1; when it is empty no button is
    // made for it and the others start at 0.
    if (!cancelButtonTitle.empty()) {
        titles_.push_back(cancelButtonTitle);
        cancelIndex_ = 0;
    }
    for (auto& t : otherButtonTitles) titles_.push_back(t);
}

void UIAlertView::setTitle(const std::string& t) {
    title_ = t;
    // The labels are first made in build(); before that the text just waits in title_.
    if (titleLabel_) titleLabel_->setText(t);
    setNeedsLayout();
}

void UIAlertView::setMessage(const std::string& m) {
    message_ = m;
    if (messageLabel_) messageLabel_->setText(m);
    setNeedsLayout();
}

NSInteger UIAlertView::addButtonWithTitle(const std::string& title) {
    titles_.push_back(title);
    return NSInteger(titles_.size()) - 1;
}

std::string UIAlertView::buttonTitleAtIndex(NSInteger index) const {
    return index >= 0 && index < NSInteger(titles_.size()) ? titles_[size_t(index)] : std::string();
}

NSInteger UIAlertView::firstOtherButtonIndex() const {
    // With the cancel button at 0 and others after it this gives 1; with a cancel button alone it
    // gives -1.
    for (NSInteger i = 0; i < NSInteger(titles_.size()); ++i)
        if (i != cancelIndex_) return i;
    return -1;
}

// Returns a copy, so a caller can dismiss alerts while going through it, although each dismissal
// edits the real list.
std::vector<std::shared_ptr<UIAlertView>> UIAlertView::visibleAlerts() { return shownAlerts(); }

// Just two buttons share a row; a single one, or three and more, are stacked.
bool UIAlertView::buttonsSideBySide() const { return titles_.size() == 2; }

void UIAlertView::build() {
    setBackgroundColor(UIColor::colorWithWhiteAlpha(0.97, 1));
    layer()->setCornerRadius(7);
    setClipsToBounds(true);
    // Both labels are made together and once, which is why layoutSubviews() tests only titleLabel_
    // before using the two.
    if (!titleLabel_) {
        titleLabel_ = UILabel::create();
        titleLabel_->setFont(UIFont::boldSystemFontOfSize(17));
        titleLabel_->setTextAlignment(NSTextAlignmentCenter);
        titleLabel_->setNumberOfLines(0);
        addSubview(titleLabel_);
        messageLabel_ = UILabel::create();
        messageLabel_->setFont(UIFont::systemFontOfSize(14));
        messageLabel_->setTextAlignment(NSTextAlignmentCenter);
        messageLabel_->setNumberOfLines(0);
        addSubview(messageLabel_);
    }
    titleLabel_->setText(title_);
    messageLabel_->setText(message_);
    // The buttons are made anew at each showing, so titles added since the last one get theirs.
    for (auto& b : buttons_) b->removeFromSuperview();
    buttons_.clear();
    for (size_t i = 0; i < titles_.size(); ++i) {
        auto b = UIButton::buttonWithType(UIButtonTypeSystem);
        b->setTitleForState(titles_[i], UIControlStateNormal);
        b->titleLabel()->setFont(NSInteger(i) == cancelIndex_ ? UIFont::boldSystemFontOfSize(17) : UIFont::systemFontOfSize(17));
        b->layer()->setBorderWidth(0.5);
        b->layer()->setBorderColor(UIColor::colorWithWhiteAlpha(0.8, 1));
        NSInteger index = NSInteger(i);
        // A raw pointer, since a shared one stored in the alert's own button would form a cycle
        // and keep the alert alive for ever.
        UIAlertView* self = this;
        b->addActionForControlEvents([self, index](UIControl&, UIEvent*) { self->tapped(index); },
                                     UIControlEventTouchUpInside);
        buttons_.push_back(b);
        addSubview(b);
    }
}

// Measures with the labels, so build() must have run if there is a title or a message. A title 21
// high, no message and two buttons come to 20 + 21 + 6 + 20 + 44 = 111; a third button stacks them
// and makes it 199.
CGSize UIAlertView::sizeThatFits(CGSize) const {
    double h = 20;
    double textWidth = kWidth - 32;
    if (!title_.empty()) h += titleLabel_->sizeThatFits({textWidth, 0}).height + 6;
    if (!message_.empty()) h += messageLabel_->sizeThatFits({textWidth, 0}).height;
    h += 20;
    if (!titles_.empty()) h += buttonsSideBySide() ? kButtonHeight : kButtonHeight * double(titles_.size());
    return {kWidth, std::ceil(h)};
}

void UIAlertView::layoutSubviews() {
    double y = 20, textWidth = kWidth - 32;
    if (titleLabel_) {
        CGSize s = title_.empty() ? CGSizeZero : titleLabel_->sizeThatFits({textWidth, 0});
        titleLabel_->setFrame(CGRectMake(16, y, textWidth, s.height));
        y += s.height + (title_.empty() ? 0 : 6);
        CGSize m = message_.empty() ? CGSizeZero : messageLabel_->sizeThatFits({textWidth, 0});
        messageLabel_->setFrame(CGRectMake(16, y, textWidth, m.height));
        y += m.height;
    }
    y += 20;
    if (buttonsSideBySide()) {
        // Cancel on the left, the other on the right.
        NSInteger left = cancelIndex_ >= 0 ? cancelIndex_ : 0;
        // Picks the other index of the pair: a cancel button at 1 gives left 1 and right 0.
        NSInteger right = left == 0 ? 1 : 0;
        buttons_[size_t(left)]->setFrame(CGRectMake(0, y, kWidth / 2, kButtonHeight));
        buttons_[size_t(right)]->setFrame(CGRectMake(kWidth / 2, y, kWidth / 2, kButtonHeight));
        return;
    }
    // Stacked, the cancel button last.
    for (size_t i = 0; i < buttons_.size(); ++i) {
        if (NSInteger(i) == cancelIndex_) continue;
        buttons_[i]->setFrame(CGRectMake(0, y, kWidth, kButtonHeight));
        y += kButtonHeight;
    }
    // y now lies below the other buttons. With cancel at 0 and two others, button 1 is at the top
    // of the stack, button 2 is 44 lower and cancel 88 lower.
    if (cancelIndex_ >= 0 && cancelIndex_ < NSInteger(buttons_.size()))
        buttons_[size_t(cancelIndex_)]->setFrame(CGRectMake(0, y, kWidth, kButtonHeight));
}

void UIAlertView::show() {
    if (visible_) return;
    auto self = sharedAs<UIAlertView>();
    // The window and the list need shared ownership, so an alert that no shared_ptr owns is not
    // shown.
    if (!self) return;
    build();
    if (auto d = delegate()) d->willPresentAlertView(*this);
    CGRect screen = UIScreen::mainScreen()->bounds();
    window_ = UIWindow::create(screen);
    window_->setWindowLevel(UIWindowLevelAlert);
    window_->setBackgroundColor(UIColor::clearColor());
    dim_ = UIView::create(screen);
    dim_->setBackgroundColor(UIColor::colorWithWhiteAlpha(0, 0.4));
    window_->addSubview(dim_);
    CGSize s = sizeThatFits({0, 0});
    // Rounded down to whole points to keep edges sharp: on a 375 wide screen (375 - 270) / 2 =
    // 52.5 becomes 52.
    setFrame(CGRectMake(std::floor((screen.size.width - s.width) / 2), std::floor((screen.size.height - s.height) / 2),
                        s.width, s.height));
    window_->addSubview(self);
    window_->makeKeyAndVisible();
    // Set before didPresentAlertView() is sent, so the delegate can dismiss the alert from that
    // callback.
    visible_ = true;
    shownAlerts().push_back(self);
    layoutIfNeeded();
    if (auto d = delegate()) d->didPresentAlertView(*this);
}

void UIAlertView::tapped(NSInteger index) {
    // Holds the alert through both calls, because dismissal drops the references of the window and
    // the list and the delegate may drop its own.
    auto keep = sharedAs<UIAlertView>();
    if (auto d = delegate()) d->alertViewClickedButtonAtIndex(*this, index);
    // Does nothing if the delegate already dismissed the alert while handling the click.
    dismissWithClickedButtonIndexAnimated(index, true);
}

void UIAlertView::dismissWithClickedButtonIndexAnimated(NSInteger index, bool) {
    if (!visible_) return;
    auto keep = sharedAs<UIAlertView>();
    if (auto d = delegate()) d->alertViewWillDismissWithButtonIndex(*this, index);
    // Cleared along with the window and the list entry before the last callback, so the delegate
    // can show this alert again from there.
    visible_ = false;
    removeFromSuperview();
    if (window_) window_->setHidden(true);
    window_.reset();
    dim_.reset();
    auto& list = shownAlerts();
    // Compares pointers, so other alerts that are still up keep their entries.
    list.erase(std::remove(list.begin(), list.end(), keep), list.end());
    // The key window goes back to the highest normal window still shown.
    auto app = UIApplication::sharedApplication();
    // If some window is key already, it is left so.
    if (!app->keyWindow()) {
        auto ws = app->windows();
        if (!ws.empty()) ws.back()->makeKeyWindow();
    }
    if (auto d = delegate()) d->alertViewDidDismissWithButtonIndex(*this, index);
}
