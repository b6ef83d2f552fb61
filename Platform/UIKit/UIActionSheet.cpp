/*
 * Puts the sheet in an alert-level window of its own and reports each stage to the delegate. The
 * show methods only work out an anchor rect; present() then builds the buttons from titles_ and
 * places a popover by the anchor, or a bottom sheet when there is none. A button tap goes through
 * tapped() to dismissWithClickedButtonIndexAnimated(), which takes the window down. A button's
 * index is its position in titles_, wherever it is drawn.
 */
#include "Platform/UIKit/UIActionSheet.h"

#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UITapGestureRecognizer.h"
#include "Platform/UIKit/UIWindow.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kRow = 44;
constexpr double kMargin = 8;
// These strong references keep a sheet alive while it is on the screen, so a caller may drop its
// own after showing it.
std::vector<std::shared_ptr<UIActionSheet>>& shownSheets() {
    static std::vector<std::shared_ptr<UIActionSheet>> list;
    return list;
}
bool isPad() { return UIDevice::currentDevice()->userInterfaceIdiom() == UIUserInterfaceIdiomPad; }
}  // namespace

UIActionSheet::UIActionSheet(const std::string& title, std::weak_ptr<UIActionSheetDelegate> delegate,
                             const std::string& cancelButtonTitle, const std::string& destructiveButtonTitle,
                             const std::vector<std::string>& otherButtonTitles)
    : UIView(CGRectZero), title_(title), delegate_(std::move(delegate)) {
    // The order of these steps fixes the indices: a destructive title, two others and a cancel
    // title get 0, 1, 2 and 3. An empty title adds no button and leaves its index at -1.
    if (!destructiveButtonTitle.empty()) {
        destructiveIndex_ = 0;
        titles_.push_back(destructiveButtonTitle);
    }
    for (auto& t : otherButtonTitles) titles_.push_back(t);
    if (!cancelButtonTitle.empty()) {
        cancelIndex_ = NSInteger(titles_.size());
        titles_.push_back(cancelButtonTitle);
    }
}

// The title goes to the end of titles_, even behind the cancel title, so indices already given out
// stay valid; layoutSubviews() still draws the cancel row lowest.
NSInteger UIActionSheet::addButtonWithTitle(const std::string& title) {
    titles_.push_back(title);
    return NSInteger(titles_.size()) - 1;
}

std::string UIActionSheet::buttonTitleAtIndex(NSInteger index) const {
    return index >= 0 && index < NSInteger(titles_.size()) ? titles_[size_t(index)] : std::string();
}

NSInteger UIActionSheet::firstOtherButtonIndex() const {
    for (NSInteger i = 0; i < NSInteger(titles_.size()); ++i)
        if (i != cancelIndex_ && i != destructiveIndex_) return i;
    return -1;
}

// A popover has no cancel row, because a tap outside it dismisses it with cancelIndex_ instead.
bool UIActionSheet::showsCancelRow() const { return !popover_ && cancelIndex_ >= 0; }

// The heights must agree with layoutSubviews(). With a title, two plain buttons and a cancel
// button, the bottom sheet needs 44 + 2 * 44 + 8 + 44 = 184, and a popover, without the cancel
// row, 132.
CGSize UIActionSheet::sizeThatFits(CGSize) const {
    double width = popover_ ? 272 : UIScreen::mainScreen()->bounds().size.width - 2 * kMargin;
    double h = title_.empty() ? 0 : 44;
    for (NSInteger i = 0; i < NSInteger(titles_.size()); ++i)
        if (i != cancelIndex_) h += kRow;
    if (showsCancelRow()) h += kMargin + kRow;
    return {width, h};
}

void UIActionSheet::layoutSubviews() {
    double width = bounds().size.width, y = 0;
    if (titleLabel_) {
        titleLabel_->setFrame(CGRectMake(8, 0, width - 16, title_.empty() ? 0 : 44));
        y += title_.empty() ? 0 : 44;
    }
    for (size_t i = 0; i < buttons_.size(); ++i) {
        if (NSInteger(i) == cancelIndex_) continue;
        buttons_[i]->setFrame(CGRectMake(0, y, width, kRow));
        y += kRow;
    }
    if (cancelIndex_ >= 0 && cancelIndex_ < NSInteger(buttons_.size())) {
        // The cancel button is made for a popover too, so that buttons_ and titles_ share their
        // indices; there it is only hidden.
        buttons_[size_t(cancelIndex_)]->setHidden(!showsCancelRow());
        buttons_[size_t(cancelIndex_)]->setFrame(CGRectMake(0, y + kMargin, width, kRow));
    }
}

// The view plays no part: without an anchor the sheet goes to the bottom of the screen, on the pad
// as well.
void UIActionSheet::showInView(const std::shared_ptr<UIView>&) { present(std::nullopt); }

void UIActionSheet::showFromRectInViewAnimated(CGRect rect, const std::shared_ptr<UIView>& view, bool) {
    // present() sets the anchor against the screen's bounds, so the rect is converted out of the
    // view's own coordinates first. Off the pad, or without a view, the bottom sheet is used.
    present(isPad() && view ? std::optional<CGRect>(view->convertRectToView(rect, nullptr)) : std::nullopt);
}

void UIActionSheet::showFromBarButtonItemAnimated(const std::shared_ptr<UIBarButtonItem>& item, bool) {
    std::optional<CGRect> anchor;
    if (isPad() && item && item->customView()) {
        auto v = item->customView();
        anchor = v->convertRectToView(v->bounds(), nullptr);
    } else if (isPad()) {
        // An item without a custom view offers no frame to measure, so a 44 point square near the
        // top right corner serves as the anchor.
        anchor = CGRectMake(UIScreen::mainScreen()->bounds().size.width - 60, 20, 44, 44);
    }
    present(anchor);
}

void UIActionSheet::present(std::optional<CGRect> anchor) {
    if (visible_) return;
    // The window and the list share ownership of the sheet, so one that no shared_ptr owns is not
    // shown.
    auto self = sharedAs<UIActionSheet>();
    if (!self) return;
    // Must be set before the sheet is measured, since the width and the cancel row depend on it.
    popover_ = anchor.has_value();
    // Comes before the buttons are built, so the delegate can still add some here.
    if (auto d = delegate()) d->willPresentActionSheet(*this);
    setBackgroundColor(nullptr);
    if (!titleLabel_ && !title_.empty()) {
        titleLabel_ = UILabel::create();
        titleLabel_->setFont(UIFont::systemFontOfSize(13));
        titleLabel_->setTextColor(UIColor::grayColor());
        titleLabel_->setTextAlignment(NSTextAlignmentCenter);
        titleLabel_->setNumberOfLines(2);
        titleLabel_->setBackgroundColor(UIColor::colorWithWhiteAlpha(0.97, 1));
        titleLabel_->setText(title_);
        addSubview(titleLabel_);
    }
    for (auto& b : buttons_) b->removeFromSuperview();
    buttons_.clear();
    for (size_t i = 0; i < titles_.size(); ++i) {
        auto b = UIButton::buttonWithType(UIButtonTypeSystem);
        b->setTitleForState(titles_[i], UIControlStateNormal);
        bool cancel = NSInteger(i) == cancelIndex_;
        b->titleLabel()->setFont(cancel ? UIFont::boldSystemFontOfSize(20) : UIFont::systemFontOfSize(20));
        if (NSInteger(i) == destructiveIndex_) b->setTitleColorForState(UIColor::redColor(), UIControlStateNormal);
        b->setBackgroundColor(UIColor::colorWithWhiteAlpha(0.97, 1));
        b->layer()->setBorderWidth(0.5);
        b->layer()->setBorderColor(UIColor::colorWithWhiteAlpha(0.8, 1));
        if (cancel) b->layer()->setCornerRadius(4);
        NSInteger index = NSInteger(i);
        // A raw pointer, because a shared one kept by the sheet's own button would make a cycle
        // and the sheet would never be freed.
        UIActionSheet* me = this;
        b->addActionForControlEvents([me, index](UIControl&, UIEvent*) { me->tapped(index); },
                                     UIControlEventTouchUpInside);
        buttons_.push_back(b);
        addSubview(b);
    }
    CGRect screen = UIScreen::mainScreen()->bounds();
    window_ = UIWindow::create(screen);
    window_->setWindowLevel(UIWindowLevelAlert);
    auto dim = UIView::create(screen);
    dim->setBackgroundColor(UIColor::colorWithWhiteAlpha(0, popover_ ? 0.1 : 0.4));
    if (popover_) {
        UIActionSheet* me = this;
        dim->addGestureRecognizer(UITapGestureRecognizer::create([me](UIGestureRecognizer&) {
            // Keeps the sheet alive to the end of the handler, as dismissal drops the references
            // held by the list and the window.
            auto keep = me->sharedAs<UIActionSheet>();
            if (auto d = me->delegate()) d->actionSheetCancel(*me);
            me->dismissWithClickedButtonIndexAnimated(me->cancelIndex_, true);
        }));
    }
    window_->addSubview(dim);
    CGSize s = sizeThatFits({0, 0});
    if (popover_) {
        CGRect a = *anchor;
        // Centred under the anchor but kept 10 points from the sides: on a 768 wide screen an
        // anchor centred at 730 asks for 730 - 136 = 594 and gets 768 - 272 - 10 = 486. If the
        // sheet would pass the bottom it moves above the anchor, though no higher than 10.
        double x = std::clamp(CGRectGetMidX(a) - s.width / 2, 10.0, screen.size.width - s.width - 10);
        double y = CGRectGetMaxY(a) + 10;
        if (y + s.height > screen.size.height - 10) y = std::max(10.0, a.origin.y - 10 - s.height);
        setFrame(CGRectMake(std::floor(x), std::floor(y), s.width, s.height));
    } else {
        setFrame(CGRectMake(kMargin, screen.size.height - kMargin - s.height, s.width, s.height));
    }
    window_->addSubview(self);
    window_->makeKeyAndVisible();
    visible_ = true;
    shownSheets().push_back(self);
    layoutIfNeeded();
    if (auto d = delegate()) d->didPresentActionSheet(*this);
}

void UIActionSheet::tapped(NSInteger index) {
    auto keep = sharedAs<UIActionSheet>();
    if (auto d = delegate()) d->actionSheetClickedButtonAtIndex(*this, index);
    // If the delegate has already dismissed the sheet in its click callback, this returns at once
    // because visible_ is false.
    dismissWithClickedButtonIndexAnimated(index, true);
}

void UIActionSheet::dismissWithClickedButtonIndexAnimated(NSInteger index, bool) {
    if (!visible_) return;
    auto keep = sharedAs<UIActionSheet>();
    if (auto d = delegate()) d->actionSheetWillDismissWithButtonIndex(*this, index);
    // The state is cleared before the last callback, so the delegate may show the same sheet again
    // from there.
    visible_ = false;
    removeFromSuperview();
    if (window_) window_->setHidden(true);
    window_.reset();
    auto& list = shownSheets();
    list.erase(std::remove(list.begin(), list.end(), keep), list.end());
    auto app = UIApplication::sharedApplication();
    // Hiding the sheet's window can leave the app without a key window; the last one in its list
    // then becomes key.
    if (!app->keyWindow()) {
        auto ws = app->windows();
        if (!ws.empty()) ws.back()->makeKeyWindow();
    }
    if (auto d = delegate()) d->actionSheetDidDismissWithButtonIndex(*this, index);
}
