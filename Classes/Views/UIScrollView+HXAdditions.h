#pragma once
// Bottom tests and scrolling to the ends, for the chat and list screens.

#include "Platform/UIKit/UIScrollView.h"

namespace UIScrollViewHXAdditions {

// Within 150 points of the largest offset (always when the content is shorter than the frame).
bool isNearBottom(const UIScrollView& scrollView);
// The same within 50 points.
bool isReallyNearBottom(const UIScrollView& scrollView);
// The offset becomes (0, -top inset).
void scrollToTopAnimated(UIScrollView& scrollView, bool animated);
// When the content is at least as high as the visible area, the offset becomes the largest one and
// the answer is true; otherwise nothing moves and the answer is false.
bool scrollToBottomAnimated(UIScrollView& scrollView, bool animated);

}  // namespace UIScrollViewHXAdditions
