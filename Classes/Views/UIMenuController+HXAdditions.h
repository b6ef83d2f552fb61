#pragma once
// Where the copy menu shows over a message row: the row's rectangle is moved down past the
// timestamp and the top margin and shortened to match, so the menu points at the message itself.
// Any other view's rectangle passes unchanged.

#include "Platform/CoreGraphics/CGGeometry.h"
#include "Platform/UIKit/UIMenuController.h"

class UIView;

namespace UIMenuControllerHXAdditions {

// Installs the correction in the shared menu; once per process, later calls do nothing.
void load();
// The corrected target rectangle for a view (in that view's space).
CGRect xxx_setTargetRectInView(CGRect rect, const UIView* view);

}  // namespace UIMenuControllerHXAdditions
