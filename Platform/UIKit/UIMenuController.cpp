/*
 * Keeps the state of the edit menu and shows it as a window filled with one button per available
 * command. The target rectangle has to be set before the menu is made visible, because the bar is
 * placed from it at that moment only. Available commands are worked out afresh from canPerform or
 * the responder chain, both when the bar is built and when a command is run. A tapped button comes
 * back through performAction() on the shared menu, which hides the bar and then runs the command.
 */
#include "Platform/UIKit/UIMenuController.h"

#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Text/NSStringDrawing.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIResponder.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIView.h"
#include "Platform/UIKit/UIWindow.h"

#include <algorithm>
#include <cmath>

namespace {
// The order here is the order of the buttons in the bar.
const std::vector<std::string>& standardActions() {
    static const std::vector<std::string> actions{"cut:", "copy:", "paste:", "select:", "selectAll:"};
    return actions;
}

// A function-local static is built on first use, so an adjuster can be installed even while other
// statics are being initialised.
UIMenuController::TargetRectAdjuster& targetRectAdjuster() {
    static UIMenuController::TargetRectAdjuster adjuster;
    return adjuster;
}
}  // namespace

void UIMenuController::setTargetRectAdjuster(TargetRectAdjuster adjuster) { targetRectAdjuster() = std::move(adjuster); }

UIMenuController& UIMenuController::sharedMenuController() {
    static UIMenuController menu;
    return menu;
}

std::string UIMenuController::titleForAction(const std::string& action) {
    if (action == "cut:") return "Cut";
    if (action == "copy:") return "Copy";
    if (action == "paste:") return "Paste";
    if (action == "select:") return "Select";
    if (action == "selectAll:") return "Select All";
    // Other names come back unchanged; showBar() replaces them with the title of the matching
    // item.
    return action;
}

void UIMenuController::setTargetRectInView(CGRect rect, const std::shared_ptr<UIView>& view) {
    // The adjuster works in the view's space, so it must run before the conversion to window
    // coordinates. Without a view the rectangle is kept in the space it came in.
    if (auto& adjust = targetRectAdjuster()) rect = adjust(rect, view.get());
    target_ = view ? view->convertRectToView(rect, nullptr) : rect;
}

void UIMenuController::setMenuVisibleAnimated(bool visible, bool) {
    // Showing a menu that is already visible does nothing, so a new target or new items take
    // effect only after hiding and showing again.
    if (visible == visible_) return;
    if (visible && visibleActions().empty()) return;
    auto& center = NSNotificationCenter::defaultCenter();
    // Observers hear of showing before visible_ changes and of hiding after the bar is gone. A
    // menu with no commands returned above, so it posts nothing.
    if (visible) center.postNotificationName(UIMenuControllerWillShowMenuNotification, this);
    visible_ = visible;
    if (visible)
        showBar();
    else
        hideBar();
    if (!visible) center.postNotificationName(UIMenuControllerDidHideMenuNotification, this);
}

std::vector<std::string> UIMenuController::visibleActions() const {
    auto takes = [this](const std::string& a) {
        if (canPerform) return canPerform(a);
        return UIResponder::targetForAction(a, const_cast<UIMenuController*>(this)) != nullptr;
    };
    std::vector<std::string> out;
    for (auto& a : standardActions()) {
        if (takes(a)) out.push_back(a);
    }
    for (auto& item : menuItems) {
        // An item with its own block is offered without asking the responder chain, but a
        // canPerform that is set decides on it as well.
        if ((!canPerform && item.perform) || takes(item.action)) out.push_back(item.action);
    }
    return out;
}

bool UIMenuController::performAction(const std::string& action) {
    if (!visible_) return false;
    auto shown = visibleActions();
    // Availability is checked again here, as it may have changed since the bar was built.
    if (std::find(shown.begin(), shown.end(), action) == shown.end()) return false;
    // Hidden first, so the command runs with the menu gone and may itself show it again.
    setMenuVisibleAnimated(false, false);
    for (auto& item : menuItems) {
        if (item.action == action && item.perform) {
            item.perform();
            return true;
        }
    }
    // An item's own block comes first, then the general perform callback, and the responder chain
    // last.
    if (perform) {
        perform(action);
        return true;
    }
    if (auto target = UIResponder::targetForAction(action, this)) target->performActionWithSender(action, this);
    return true;
}

void UIMenuController::showBar() {
    std::vector<std::string> actions = visibleActions();
    UIFont font = UIFont::boldSystemFontOfSize(14);
    const double h = 36, pad = 12;
    std::vector<double> widths;
    double total = 0;
    for (auto& a : actions) {
        std::string title = titleForAction(a);
        for (auto& item : menuItems)
            if (item.action == a) title = item.title;
        double w = std::ceil(NSStringDrawing::sizeWithFont(title, font).width) + 2 * pad;
        widths.push_back(w);
        total += w;
    }
    CGRect screen = UIScreen::mainScreen()->bounds();
    total = std::min(total, screen.size.width - 8);
    // Centred on the target but kept 4 points from the sides: a 120 wide bar over a middle of 20
    // would start at -40 and is moved to 4. The inner max keeps the upper limit from falling below
    // the lower one, which std::clamp does not permit.
    double x = std::clamp(CGRectGetMidX(target_) - total / 2, 4.0, std::max(4.0, screen.size.width - total - 4));
    double y = target_.origin.y - h - 8;
    // Below the target when there is no room above: a target at y 60, 30 high, gives 16, so the
    // bar goes to 98.
    if (y < 24) y = CGRectGetMaxY(target_) + 8;
    y = std::clamp(y, 0.0, std::max(0.0, screen.size.height - h));
    if (!bar_) bar_ = UIWindow::create(CGRectMake(x, y, total, h));
    bar_->setFrame(CGRectMake(x, y, total, h));
    bar_->setWindowLevel(UIWindowLevelAlert + 1);
    bar_->setBackgroundColor(UIColor::colorWithWhiteAlpha(0.1, 0.92));
    bar_->layer()->setCornerRadius(7);
    // A copy of the list, because removing a view changes the bar's own list during the loop.
    auto old = bar_->subviews();
    for (auto& v : old) v->removeFromSuperview();
    double bx = 0;
    for (std::size_t i = 0; i < actions.size(); ++i) {
        auto b = UIButton::buttonWithType(UIButtonTypeCustom);
        b->setFrame(CGRectMake(bx, 0, widths[i], h));
        std::string title = titleForAction(actions[i]);
        for (auto& item : menuItems)
            if (item.action == actions[i]) title = item.title;
        b->setTitleForState(title, UIControlStateNormal);
        b->setTitleColorForState(UIColor::whiteColor(), UIControlStateNormal);
        b->titleLabel()->setFont(font);
        // Captured by value, since the vector of actions is gone by the time the button is tapped.
        std::string action = actions[i];
        b->addActionForControlEvents([action](UIControl&, UIEvent*) { UIMenuController::sharedMenuController().performAction(action); },
                                     UIControlEventTouchUpInside);
        bar_->addSubview(b);
        bx += widths[i];
    }
    bar_->setHidden(false);
}

void UIMenuController::hideBar() {
    // The window is kept and refilled at the next showing.
    if (bar_) bar_->setHidden(true);
}

void UIMenuController::reset() {
    menuItems.clear();
    canPerform = nullptr;
    perform = nullptr;
    // Cleared directly instead of through setMenuVisibleAnimated(), so a reset posts no hide
    // notification.
    visible_ = false;
    hideBar();
    target_ = CGRectZero;
}
