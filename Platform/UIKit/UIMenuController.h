#pragma once
// The edit menu: one shared menu of the standard commands (cut, copy, paste, select, select all)
// and added items, shown over a target rectangle; a command runs on the responder that offered
// it. Which commands show is asked of the responder chain from the first responder up
// (canPerformActionWithSender), unless a screen sets its own `canPerform`; an added item without
// its own `perform` block goes to that chain's responder as its action. While visible, the menu
// shows itself as a dark bar of its titles in a window above the others; a tap on a title runs it.

#include "Platform/CoreGraphics/CGGeometry.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

inline constexpr const char* UIMenuControllerWillShowMenuNotification = "UIMenuControllerWillShowMenuNotification";
inline constexpr const char* UIMenuControllerDidHideMenuNotification = "UIMenuControllerDidHideMenuNotification";

class UIView;

struct UIMenuItem {
    std::string title;
    std::string action;   // the command's name, e.g. "copy:"
    std::function<void()> perform;
};

class UIWindow;

class UIMenuController {
public:
    static UIMenuController& sharedMenuController();

    std::vector<UIMenuItem> menuItems;
    void setTargetRectInView(CGRect rect, const std::shared_ptr<UIView>& view);
    // A correction of every target rectangle (in the view's space) before the menu takes it, for an
    // application that places the menu differently over some of its views. Process-wide, set once;
    // reset() leaves it in place.
    using TargetRectAdjuster = std::function<CGRect(CGRect rect, const UIView* view)>;
    static void setTargetRectAdjuster(TargetRectAdjuster adjuster);
    CGRect menuFrame() const { return target_; }
    bool isMenuVisible() const { return visible_; }
    // Shows the commands that `canPerform` accepts (standard ones run `perform` with their name).
    void setMenuVisibleAnimated(bool visible, bool animated);
    std::function<bool(const std::string& action)> canPerform;
    std::function<void(const std::string& action)> perform;
    // The commands that show now, standard first.
    std::vector<std::string> visibleActions() const;
    // Runs a shown command; false when it is not shown.
    bool performAction(const std::string& action);
    void update() {}
    // The titles of the standard commands.
    static std::string titleForAction(const std::string& action);
    void reset();

private:
    void showBar();
    void hideBar();
    std::shared_ptr<UIWindow> bar_;
    CGRect target_ = CGRectZero;
    bool visible_ = false;
};
