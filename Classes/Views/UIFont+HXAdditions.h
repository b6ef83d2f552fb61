#pragma once
// The application's font choices on top of the platform's preferred fonts.

#include "Platform/Text/UIFont.h"

#include <string>

namespace UIFontHXAdditions {

// The font of message text: on system 7 and later the preferred Subheadline font (Body from the
// ExtraLarge content size up), never below 14 pt; before 7 the system font of 14 pt on a phone
// and 18 pt on a tablet.
UIFont preferredFontForMessageText();
// The preferred font of the style, 1 to 5 points larger for the accessibility sizes Medium to
// ExtraExtraExtraLarge; unchanged for every other category.
UIFont preferredFontForTextStyleWithPreferredContentSizeCategory(const std::string& style, const std::string& category);

}  // namespace UIFontHXAdditions
