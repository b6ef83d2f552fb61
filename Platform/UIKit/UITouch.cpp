#include "Platform/UIKit/UITouch.h"

#include "Platform/UIKit/UIView.h"
#include "Platform/UIKit/UIWindow.h"

namespace {
CGPoint fromWindow(const UITouch& t, CGPoint windowPoint, const UIView* view) {
    if (!view) return windowPoint;
    auto w = t.window();
    return view->convertPointFromView(windowPoint, w.get());
}
}  // namespace

CGPoint UITouch::locationInView(const UIView* view) const { return fromWindow(*this, location_, view); }
CGPoint UITouch::previousLocationInView(const UIView* view) const { return fromWindow(*this, previousLocation_, view); }
