/*
 * Hands each posted notification synchronously to a single process-wide listener; setting another
 * replaces it, and with none set a post does nothing.
 */
#include "Platform/UIKit/UIAccessibility.h"

namespace {
// Built on first use, so it is ready even for calls made during static initialisation.
std::function<void(UIAccessibilityNotifications, const UIAccessibilityArgument&)>& listener() {
    static std::function<void(UIAccessibilityNotifications, const UIAccessibilityArgument&)> l;
    return l;
}
}  // namespace

void UIAccessibilityPostNotification(UIAccessibilityNotifications n, UIAccessibilityArgument argument) {
    if (listener()) listener()(n, argument);
}

bool UIAccessibilityIsVoiceOverRunning() { return false; }

void UIAccessibilitySetListener(std::function<void(UIAccessibilityNotifications, const UIAccessibilityArgument&)> l) {
    listener() = std::move(l);
}
