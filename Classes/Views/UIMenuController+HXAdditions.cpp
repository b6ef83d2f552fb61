/*
 * Each menu target row installs the adjuster as it is constructed, so the correction is in place
 * before a row can show the menu; rows are told from other views by a dynamic cast.
 */
#include "Classes/Views/UIMenuController+HXAdditions.h"

#include "Classes/Views/HXMessageCellMenuTarget.h"

#include "Platform/UIKit/UIView.h"

#include <mutex>

namespace UIMenuControllerHXAdditions {

void load() {
    static std::once_flag once;
    std::call_once(once, [] { UIMenuController::setTargetRectAdjuster(&xxx_setTargetRectInView); });
}

CGRect xxx_setTargetRectInView(CGRect rect, const UIView* view) {
    auto* row = dynamic_cast<const HXMessageCellMenuTarget*>(view);
    if (!row) return rect;
    CGFloat down = row->showTimestamp() ? 34 : 10;
    // The bottom edge rises by 10 in both cases: 34 - 44 and 10 - 20 both give -10.
    CGFloat shorter = row->showTimestamp() ? 44 : 20;
    return {{rect.origin.x, rect.origin.y + down}, {rect.size.width, rect.size.height - shorter}};
}

}  // namespace UIMenuControllerHXAdditions

HXMessageCellMenuTarget::HXMessageCellMenuTarget() { UIMenuControllerHXAdditions::load(); }
