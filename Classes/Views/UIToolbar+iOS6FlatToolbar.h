#pragma once
// A tool bar that shows one flat colour.

#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIToolbar.h"

namespace UIToolbariOS6FlatToolbar {

// Adds a plain view of the colour over the bar's bounds that stretches with the bar.
void flattenToolbarWithColor(UIToolbar& toolbar, const UIColorPtr& color);

}  // namespace UIToolbariOS6FlatToolbar
