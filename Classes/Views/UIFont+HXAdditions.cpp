/*
 * Picks fonts by adjusting what the platform's preferred-font calls return. One function chooses
 * message text by system version, device idiom and the user's content size category; the other
 * enlarges a text style by a category the caller passes in. They share no state and do not call
 * each other.
 */
#include "Classes/Views/UIFont+HXAdditions.h"

#include "Platform/UIKit/UIDevice.h"

namespace UIFontHXAdditions {

UIFont preferredFontForMessageText() {
    auto* device = UIDevice::currentDevice();
    if (device->coreFoundationVersionNumber() < 847.18) {
        return UIFont::systemFontOfSize(device->userInterfaceIdiom() == UIUserInterfaceIdiomPad ? 18 : 14);
    }
    std::string category = UIFont::preferredContentSizeCategory();
    int index = UIFont::contentSizeCategoryIndex(category);
    // The comparison works on positions in the platform's category list, so larger categories must
    // have higher indexes.
    int extraLarge = UIFont::contentSizeCategoryIndex(UIContentSizeCategoryExtraLarge);
    UIFont font = UIFont::preferredFontForTextStyle(index >= extraLarge ? UIFontTextStyleBody : UIFontTextStyleSubheadline);
    if (font.pointSize() < 14) return UIFont::systemFontOfSize(14);
    return font;
}

UIFont preferredFontForTextStyleWithPreferredContentSizeCategory(const std::string& style, const std::string& category) {
    UIFont font = UIFont::preferredFontForTextStyle(style);
    int extra = 0;
    if (category == UIContentSizeCategoryAccessibilityMedium) extra = 1;
    else if (category == UIContentSizeCategoryAccessibilityLarge) extra = 2;
    else if (category == UIContentSizeCategoryAccessibilityExtraLarge) extra = 3;
    else if (category == UIContentSizeCategoryAccessibilityExtraExtraLarge) extra = 4;
    else if (category == UIContentSizeCategoryAccessibilityExtraExtraExtraLarge) extra = 5;
    return extra ? font.fontWithSize(font.pointSize() + extra) : font;
}

}  // namespace UIFontHXAdditions
