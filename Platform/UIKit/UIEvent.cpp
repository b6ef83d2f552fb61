/*
 * Picks the event's touches whose view or window is the given one, compared by address and kept in
 * order; no match gives an empty set.
 */
#include "Platform/UIKit/UIEvent.h"

#include "Platform/UIKit/UITouch.h"
#include "Platform/UIKit/UIView.h"
#include "Platform/UIKit/UIWindow.h"

UITouchSet UIEvent::touchesForView(const UIView* view) const {
    UITouchSet out;
    for (auto& t : touches_)
        if (t->view().get() == view) out.push_back(t);
    return out;
}

UITouchSet UIEvent::touchesForWindow(const UIWindow* window) const {
    UITouchSet out;
    for (auto& t : touches_)
        if (t->window().get() == window) out.push_back(t);
    return out;
}
