/*
 * Stores a changed size or padding before notifying the layout manager, if there is one; setting
 * an equal value triggers no new layout.
 */
#include "Platform/Text/NSTextContainer.h"

#include "Platform/Text/NSLayoutManager.h"

void NSTextContainer::setSize(CGSize s) {
    if (s == size_) return;
    size_ = s;
    if (layoutManager_) layoutManager_->textContainerChangedGeometry(this);
}

void NSTextContainer::setLineFragmentPadding(CGFloat p) {
    if (p == padding_) return;
    padding_ = p;
    if (layoutManager_) layoutManager_->textContainerChangedGeometry(this);
}
