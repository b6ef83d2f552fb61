#pragma once
// An event: every touch on the screen at one moment, with the time; or a motion (a shake).

#include "Platform/UIKit/UIResponder.h"

#include <memory>
#include <vector>

class UIView;
class UIWindow;

enum UIEventType : int { UIEventTypeTouches, UIEventTypeMotion, UIEventTypeRemoteControl };

class UIEvent {
public:
    UIEventType type() const { return type_; }
    UIEventSubtype subtype() const { return subtype_; }
    double timestamp() const { return timestamp_; }
    const UITouchSet& allTouches() const { return touches_; }
    UITouchSet touchesForView(const UIView* view) const;
    UITouchSet touchesForWindow(const UIWindow* window) const;

    UIEventType type_ = UIEventTypeTouches;
    UIEventSubtype subtype_ = UIEventSubtypeNone;
    double timestamp_ = 0;
    UITouchSet touches_;
};
