#pragma once
// The one convenience many screens use: an action for touch-up inside.

#include "Platform/UIKit/UIControl.h"

namespace UIControlHXAdditions {
inline void addTargetAction(UIControl& control, const void* target, UIControl::Action action) {
    control.addTargetActionForControlEvents(target, std::move(action), UIControlEventTouchUpInside);
}
}  // namespace UIControlHXAdditions
