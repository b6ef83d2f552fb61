#pragma once
// Accessibility notifications: what screen readers are told (a new screen, a layout change, an
// announcement). With no screen reader here they are kept for whoever listens (tests).

#include <functional>
#include <memory>
#include <string>

class UIView;

using UIAccessibilityNotifications = unsigned;
inline constexpr UIAccessibilityNotifications UIAccessibilityScreenChangedNotification = 1000;
inline constexpr UIAccessibilityNotifications UIAccessibilityLayoutChangedNotification = 1001;
inline constexpr UIAccessibilityNotifications UIAccessibilityAnnouncementNotification = 1008;
inline constexpr UIAccessibilityNotifications UIAccessibilityPageScrolledNotification = 1009;

// The argument: the element to move to, or the announcement's text.
struct UIAccessibilityArgument {
    std::shared_ptr<UIView> element;
    std::string text;
};

void UIAccessibilityPostNotification(UIAccessibilityNotifications notification, UIAccessibilityArgument argument = {});
bool UIAccessibilityIsVoiceOverRunning();
// Who hears the notifications (none by default).
void UIAccessibilitySetListener(std::function<void(UIAccessibilityNotifications, const UIAccessibilityArgument&)> listener);
