#include "Platform/UIKit/UIMenuController.h"

#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/UIKit/UIView.h"

#include <algorithm>

namespace {
const std::vector<std::string>& standardActions() {
    static const std::vector<std::string> actions{"cut:", "copy:", "paste:", "select:", "selectAll:"};
    return actions;
}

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

void UIMenuController::setTargetRectInView(CGRect rect, const std::shared_ptr<UIView>& view) {
    if (auto& adjust = targetRectAdjuster()) rect = adjust(rect, view.get());
    target_ = view ? view->convertRectToView(rect, nullptr) : rect;
}

void UIMenuController::setMenuVisibleAnimated(bool visible, bool) {
    if (visible == visible_) return;
    if (visible && visibleActions().empty()) return;
    auto& center = NSNotificationCenter::defaultCenter();
    if (visible) center.postNotificationName(UIMenuControllerWillShowMenuNotification, this);
    visible_ = visible;
    if (!visible) center.postNotificationName(UIMenuControllerDidHideMenuNotification, this);
}

std::vector<std::string> UIMenuController::visibleActions() const {
    std::vector<std::string> out;
    for (auto& a : standardActions()) {
        if (canPerform && canPerform(a)) out.push_back(a);
    }
    for (auto& item : menuItems) {
        if (!canPerform || canPerform(item.action)) out.push_back(item.action);
    }
    return out;
}

bool UIMenuController::performAction(const std::string& action) {
    if (!visible_) return false;
    auto shown = visibleActions();
    if (std::find(shown.begin(), shown.end(), action) == shown.end()) return false;
    setMenuVisibleAnimated(false, false);
    for (auto& item : menuItems) {
        if (item.action == action && item.perform) {
            item.perform();
            return true;
        }
    }
    if (perform) perform(action);
    return true;
}

void UIMenuController::reset() {
    menuItems.clear();
    canPerform = nullptr;
    perform = nullptr;
    visible_ = false;
    target_ = CGRectZero;
}
